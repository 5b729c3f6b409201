#pragma once
// A backend wrapper that records the pins of the three ports from every write and every read
// that passes through it, with the time in microseconds since the program started: into a
// PinHistory for the board window's timeline and, when given one, into a VCD file.
//
// The levels come from the register traffic: the data lines carry the data register while the
// port drives them and the byte last read while they are inputs; the control lines are the
// control register with the port's inversions; DIR is its direction bit. What the traffic cannot
// tell (the lines of a real port before the panel first touches them) is unknown. A board whose
// lines can be looked at (the simulated one) says through BoardLines what it holds at start and
// what it drives onto the inputs, so those are known at every moment.
//
// Writes reach it from more than one thread: the panel's on the user-interface thread, and
// other programs' on the board server's (OutsideWrite). Each is recorded as it happens, with its
// own time, under the recorder's lock; the history can be read on any thread without it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "port/backend.h"
#include "record/pin_history.h"

namespace port {

class VcdFile;

// What a board shows of its own lines, beyond the register traffic.
class BoardLines {
  public:
    virtual ~BoardLines() = default;
    // The data and control registers of a port (0-2), as they are now.
    virtual void Registers(int port, Byte& data, Byte& control) const = 0;
    // What the board drives onto the data lines of a port while they are inputs.
    virtual Byte Input(int port) const = 0;
    // Whether the board drives the status lines, and the status register of a port.
    virtual bool HasStatus() const { return false; }
    virtual Byte Status(int /*port*/) const { return 0xFF; }
};

class PinRecorder : public Backend {
  public:
    // Microseconds since the start; tests give their own.
    using Clock = std::function<std::uint64_t()>;

    PinRecorder(std::unique_ptr<Backend> inner, std::chrono::steady_clock::time_point start,
                std::unique_ptr<BoardLines> board = nullptr, Clock clock = nullptr);
    ~PinRecorder() override;
    PinRecorder(const PinRecorder&) = delete;
    PinRecorder& operator=(const PinRecorder&) = delete;

    void Out(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t In(std::uint16_t address) override;

    // A write that reached the board from another program sharing it, recorded as the
    // panel's own writes are: with the time of this call. Where the recorder looks at a board,
    // the caller holds that board still (its lock) for the call.
    void OutsideWrite(std::uint16_t address, std::uint8_t value);

    // Called after each change is recorded, on the thread that made it, with the recorder's lock
    // held: a display that has stopped looking wakes up on it. It must cost next to nothing.
    void SetChangeListener(std::function<void()> listener);

    // Takes what the board drives now without a port access (a DIP switch flipped, the converter
    // moved), where the board can be looked at.
    void Observe();

    // Also records into the file, from now on. The file gets its header here.
    void RecordTo(std::unique_ptr<VcdFile> vcd, const std::string& backendName);
    VcdFile* Vcd() const { return vcd_.get(); }

    const PinHistory& History() const { return history_; }
    const AllPins& Pins() const { return pins_; }
    bool HasStatus() const { return board_ && board_->HasStatus(); }
    // The time now. Whatever is recorded after the call has this time or a later one.
    std::uint64_t Now() const;

  private:
    struct Model {
        Byte data = 0;
        Byte control = 0;
        Byte input = 0;
        Byte status = 0;
        std::uint8_t unknown = UnknownAll;  // data register, control register, status register
        bool inputKnown = false;
    };
    PortPins LevelsOf(const Model& m) const;
    void TakeBoard(int port);
    void Wrote(std::uint16_t address, std::uint8_t value);
    void Update(int port);
    void Commit();
    std::uint64_t Stamp() const;

    std::unique_ptr<Backend> inner_;
    // Guards what follows but the history's readers. Taken after the board's lock, never before.
    mutable std::mutex mutex_;
    std::unique_ptr<BoardLines> board_;
    std::chrono::steady_clock::time_point start_;
    Clock clock_;
    std::array<Model, PortCount> model_{};
    AllPins pins_{UnknownPins, UnknownPins, UnknownPins};
    bool changed_ = false;
    PinHistory history_;
    std::unique_ptr<VcdFile> vcd_;
    std::function<void()> listener_;
};

}  // namespace port
