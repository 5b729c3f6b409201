/*
 * Keeps a model of each port's registers, fed by the reads and writes that pass through and by
 * what a board shows of itself, and derives the connector levels from it. A change goes through
 * three steps under the lock: the model is updated, Update compares the derived pins with the last
 * ones, and Commit stores one sample if anything differed. The same sample then goes to the VCD
 * file, if there is one, and the listener is called last.
 */
#include "record/pin_recorder.h"

#include "record/vcd.h"

namespace port {

PinRecorder::PinRecorder(std::unique_ptr<Backend> inner,
                         std::chrono::steady_clock::time_point start,
                         std::unique_ptr<BoardLines> board, Clock clock)
    : inner_(std::move(inner)), board_(std::move(board)), start_(start), clock_(std::move(clock)) {
    // Without a board the loop does not run, and the models keep their groups unknown until
    // traffic tells more.
    for (int p = 0; p < PortCount && board_; ++p) TakeBoard(p);
    for (int p = 0; p < PortCount; ++p)
        pins_[static_cast<std::size_t>(p)] = LevelsOf(model_[static_cast<std::size_t>(p)]);
    history_.Append(Stamp(), pins_);  // the state from the start on
    changed_ = false;
}

PinRecorder::~PinRecorder() {
    const std::lock_guard lock(mutex_);
    if (vcd_) vcd_->Finish(Stamp());
}

std::uint64_t PinRecorder::Now() const {
    const std::lock_guard lock(mutex_);
    return Stamp();
}

std::uint64_t PinRecorder::Stamp() const {
    if (clock_) return clock_();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    // A start time still ahead of the clock gives 0 here, not a huge unsigned number.
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

// Holding the lock across the move and Start means the header shows the current pins and the next
// change recorded is the first one after it.
void PinRecorder::RecordTo(std::unique_ptr<VcdFile> vcd, const std::string& backendName) {
    const std::lock_guard lock(mutex_);
    vcd_ = std::move(vcd);
    if (vcd_) vcd_->Start(backendName, HasStatus(), Stamp(), pins_);
}

PortPins PinRecorder::LevelsOf(const Model& m) const {
    PortPins pins;
    pins.unknown = 0;
    if (m.unknown & UnknownControl) {
        // Without the direction, nothing says what is on the data lines either.
        pins.unknown |= UnknownControl | UnknownData;
    } else {
        // The XOR turns register bits into connector levels, and the shift puts them at bits 8-11.
        pins.levels |= static_cast<std::uint32_t>((m.control ^ ControlInvertMask) & 0x0F) << LineC0;
        if (DataLinesAreInputs(m.control)) {
            pins.levels |= 1u << LineDir;
            if (m.inputKnown) {
                pins.levels |= m.input;
            } else {
                pins.unknown |= UnknownData;
            }
        } else if (m.unknown & UnknownData) {
            pins.unknown |= UnknownData;
        } else {
            pins.levels |= m.data;
        }
    }
    // Example: a status register of 0x78 becomes 0xF8 after the XOR and 0x1F after the shift, so
    // S3 to S7 are all high.
    if (m.unknown & UnknownStatus) {
        pins.unknown |= UnknownStatus;
    } else {
        // Register bits 3-7 are S3-S7; the port inverts BUSY (S7) between pin and register.
        pins.levels |= static_cast<std::uint32_t>((m.status ^ 0x80) >> 3 & 0x1F) << LineS3;
    }
    return pins;
}

void PinRecorder::Update(int port) {
    const PortPins now = LevelsOf(model_[static_cast<std::size_t>(port)]);
    PortPins& shown = pins_[static_cast<std::size_t>(port)];
    // A write that leaves the lines as they were, such as a data write while they are inputs, adds
    // no sample.
    if (now == shown) return;
    shown = now;
    changed_ = true;
}

// The caller holds mutex_. One stamp serves both the history and the file, so the two agree on the
// time of a change.
void PinRecorder::Commit() {
    if (!changed_) return;
    changed_ = false;
    const std::uint64_t us = Stamp();
    history_.Append(us, pins_);
    if (vcd_) vcd_->Change(us, pins_);
    if (listener_) listener_();
}

void PinRecorder::SetChangeListener(std::function<void()> listener) {
    const std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void PinRecorder::Out(std::uint16_t address, std::uint8_t value) {
    // The wrapped backend goes first, outside the recorder's lock. This keeps the lock order
    // (board before recorder), and Wrote then looks at the board as it is after the write.
    inner_->Out(address, value);
    const std::lock_guard lock(mutex_);
    Wrote(address, value);
}

void PinRecorder::OutsideWrite(std::uint16_t address, std::uint8_t value) {
    const std::lock_guard lock(mutex_);
    Wrote(address, value);
}

void PinRecorder::Wrote(std::uint16_t address, std::uint8_t value) {
    int port = 0;
    int offset = 0;
    if (!DecodeRegister(address, port, offset)) return;
    Model& m = model_[static_cast<std::size_t>(port)];
    if (offset == DataOffset) {
        m.data = value;
        m.unknown &= static_cast<std::uint8_t>(~UnknownData);
    } else if (offset == ControlOffset) {
        // An unknown control register counts as not being inputs. The old direction must be read
        // before m.control is overwritten.
        const bool wereInputs = !(m.unknown & UnknownControl) && DataLinesAreInputs(m.control);
        m.control = value;
        m.unknown &= static_cast<std::uint8_t>(~UnknownControl);
        // A board that can be looked at gives the input at once. Without one, a byte read earlier
        // stays valid only while the direction does not change.
        if (DataLinesAreInputs(value) && board_) {
            m.input = board_->Input(port);
            m.inputKnown = true;
        } else if (DataLinesAreInputs(value) != wereInputs) {
            m.inputKnown = false;  // a real port's inputs are known again at the next read
        }
    } else {
        return;  // the status register takes no writes
    }
    Update(port);
    Commit();
}

std::uint8_t PinRecorder::In(std::uint16_t address) {
    const std::uint8_t value = inner_->In(address);
    const std::lock_guard lock(mutex_);
    int port = 0;
    int offset = 0;
    if (!DecodeRegister(address, port, offset)) return value;
    Model& m = model_[static_cast<std::size_t>(port)];
    if (offset == DataOffset) {
        // While the port drives the lines a read returns the data register; only an input
        // read tells something new.
        if ((m.unknown & UnknownControl) || !DataLinesAreInputs(m.control)) return value;
        m.input = value;
        m.inputKnown = true;
    } else if (offset == StatusOffset) {
        m.status = value;
        m.unknown &= static_cast<std::uint8_t>(~UnknownStatus);
    } else {
        return value;  // a control read tells nothing the writes did not
    }
    Update(port);
    Commit();
    return value;
}

// Everything the board shows of a port. Its registers too: another program sharing the board
// may have written them.
void PinRecorder::TakeBoard(int port) {
    // Needs a board. It only refreshes the model; the caller derives the pins and records them.
    Model& m = model_[static_cast<std::size_t>(port)];
    board_->Registers(port, m.data, m.control);
    m.unknown &= static_cast<std::uint8_t>(~(UnknownData | UnknownControl));
    if (DataLinesAreInputs(m.control)) {
        m.input = board_->Input(port);
        m.inputKnown = true;
    }
    if (board_->HasStatus()) {
        m.status = board_->Status(port);
        m.unknown &= static_cast<std::uint8_t>(~UnknownStatus);
    }
}

void PinRecorder::Observe() {
    // board_ is set in the constructor and not replaced later, so this test needs no lock.
    if (!board_) return;
    const std::lock_guard lock(mutex_);
    for (int p = 0; p < PortCount; ++p) {
        TakeBoard(p);
        Update(p);
    }
    // One commit after the loop: if all three ports changed, they share a single sample and a
    // single time.
    Commit();
}

}  // namespace port
