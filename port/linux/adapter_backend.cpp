/*
 * Carries register writes and reads over a serial line to the adapter and keeps a copy of what was
 * last written. The constructor opens a device through Start, which launches the reader thread and
 * waits for a matching hello. That thread passes bytes from ReadLine through TakeBytes and
 * TakeFrames to TakeFrame, which stores samples and wakes waiters through answered_. Out sends a
 * command and counts it; In uses the latest sample if its write count and age fit, else waits in
 * ExactRead. Both sides share the state under mutex_, which the helpers from TakeBytes down to
 * ExactRead expect their caller to hold.
 */
#include "port/linux/adapter_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "adapter/protocol.h"
#include "port/linux/linux_io.h"
#include "port/registers.h"

namespace port {
namespace {

constexpr int ReadSliceMs = 50;  // how often the reader looks at stop_

// One piece of advice in both languages: en becomes the StartError's what(), es its Spanish().
struct Fix {
    std::string en;
    std::string es;
};

// How to write the shipped firmware.
std::string FlashCommand(const std::string& device) {
    return "'trainer-panel --flash-adapter=" + device + "'";
}

// Takes a positive errno; Start negates the descriptor that Open returned. The constructor ranks
// failures by finding "dialout" and "busy" in the English text, so rewording those two cases
// changes which error the user sees.
Fix OpenFix(int error, const std::string& device) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return {"there is no " + device +
                        ": plug in the adapter, or name its device, e.g. --adapter=/dev/ttyUSB0",
                    "no existe " + device +
                        ": conecte el adaptador, o indique su dispositivo, p. ej. "
                        "--adapter=/dev/ttyUSB0"};
        case EACCES:
        case EPERM:
            return {"permission denied on " + device +
                        ": add the user to group dialout ('sudo adduser $USER dialout') and log "
                        "in again",
                    "permiso denegado en " + device +
                        ": añada el usuario al grupo dialout ('sudo adduser $USER dialout') y "
                        "vuelva a iniciar la sesión"};
        case EBUSY:
            return {device +
                        " is busy: another program has it open (the Arduino IDE's serial "
                        "monitor, a terminal program, ModemManager); close it and start the "
                        "panel again",
                    device +
                        " está ocupado: otro programa lo tiene abierto (el monitor serie del IDE "
                        "de Arduino, un programa de terminal, ModemManager); ciérrelo y vuelva a "
                        "iniciar el panel"};
        default:
            return {device + ": " + ErrnoText(error) + "; check the adapter and its USB cable",
                    device + ": " + ErrnoText(error) + "; revise el adaptador y su cable USB"};
    }
}

// Stops at the first zero byte or at size, so a field that fills its whole width needs no
// terminator. Bytes outside printable ASCII become '?', which keeps control characters out of
// messages: 'a', 7, 'b', 0 gives "a?b".
std::string Text(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size && bytes[i] != 0; ++i) {
        const char c = static_cast<char>(bytes[i]);
        text += (c >= ' ' && c <= '~') ? c : '?';
    }
    return text;
}

}  // namespace

AdapterBackend::AdapterBackend(std::unique_ptr<SerialIo> io, const std::string& device,
                               bool english, Warning warn, AdapterTiming timing)
    : io_(std::move(io)), english_(english), warn_(std::move(warn)), timing_(timing) {
    // A named device gets a single try, and its StartError goes straight to the caller.
    if (!device.empty()) {
        Start(device);
        return;
    }
    const auto names = io_->ListDirectory(SerialById);
    if (!names || names->empty()) {
        throw StartError(std::string("no USB serial device is plugged in (") + SerialById +
                             " has none): plug in the adapter, or name its device, e.g. "
                             "--adapter=/dev/ttyUSB0",
                         std::string("no hay ningún dispositivo serie USB conectado (") +
                             SerialById +
                             " está vacío): conecte el adaptador, o indique su dispositivo, p. ej. "
                             "--adapter=/dev/ttyUSB0");
    }
    // The first that answers as the adapter; else the most useful of the reasons: a missing
    // group first, then a busy device, then the last one's.
    std::optional<StartError> best;
    // Starting below the lowest rank makes the first failure fill best. The list is not empty
    // here, so best holds an error whenever the loop ends without returning.
    int bestRank = -1;
    for (const std::string& name : *names) {
        try {
            Start(std::string(SerialById) + "/" + name);
            return;
        } catch (const StartError& error) {
            const std::string text = error.what();
            const int rank = text.find("dialout") != std::string::npos ? 2
                             : text.find("busy") != std::string::npos  ? 1
                                                                       : 0;
            // Equal ranks replace each other, so the later one stays. Failures ranked 0, 2, 1, 0
            // end with the second one thrown.
            if (rank >= bestRank) {
                best = error;
                bestRank = rank;
            }
        }
    }
    throw *best;
}

// The reader must have ended before the descriptor is closed, since it reads from fd_ without the
// lock. The join can last until the read in progress returns, as stop_ is looked at between reads.
AdapterBackend::~AdapterBackend() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) io_->Close(fd_);
}

// Either leaves the device open with the reader running, or throws with the thread joined and the
// descriptor closed, so that the constructor can try the next name.
void AdapterBackend::Start(const std::string& device) {
    const int fd = io_->Open(device);
    if (fd < 0) {
        const Fix fix = OpenFix(-fd, device);
        throw StartError(fix.en, fix.es);
    }
    {
        const std::lock_guard lock(mutex_);
        fd_ = fd;
        device_ = device;
        gone_ = stop_ = false;
        hello_.reset();
    }
    // The thread starts after fd_ is set, and fd_ stays unchanged until the thread has been
    // joined; this is what lets ReadLine use it without the lock.
    reader_ = std::thread([this] { ReadLine(); });

    std::unique_lock lock(mutex_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timing_.handshakeMs);
    // The hello is repeated because one sent while a bootloader still runs gets no answer. With
    // the default timing, 3000 ms at one per 200 ms makes about 15 hellos. The wait releases the
    // mutex, without which the reader could not store the answer.
    while (!hello_ && !gone_ && std::chrono::steady_clock::now() < deadline) {
        if (!Send(ADAPTER_CMD_HELLO, 0)) break;
        answered_.wait_for(lock, std::chrono::milliseconds(timing_.helloEveryMs),
                           [this] { return hello_.has_value() || gone_; });
    }
    std::optional<StartError> failure;
    if (!hello_) {
        failure = StartError(
            device +
                " does not answer as the trainer adapter: it runs other firmware, or none; "
                "write the adapter's firmware to it with " +
                FlashCommand(device),
            device +
                " no responde como el adaptador de la entrenadora: tiene otro firmware, o "
                "ninguno; grabe en él el firmware del adaptador con " +
                FlashCommand(device));
    } else if (hello_->name != ADAPTER_FIRMWARE_NAME ||
               hello_->protocol != ADAPTER_PROTOCOL_VERSION) {
        const std::string what = "'" + hello_->name + "', protocol " +
                                 std::to_string(hello_->protocol) + "; this panel speaks " +
                                 std::to_string(ADAPTER_PROTOCOL_VERSION);
        failure =
            StartError(device + " runs other firmware (" + what +
                           "): write the adapter's firmware to it with " + FlashCommand(device),
                       device + " tiene otro firmware (" + what +
                           "): grabe en él el firmware del adaptador con " + FlashCommand(device));
    }
    if (failure) {
        // The destructor does not run when the constructor throws, so the cleanup happens here.
        // The lock is released before the join because the reader needs it to see stop_, and the
        // thread must be joined before reader_ can be assigned again for another device.
        stop_ = true;
        lock.unlock();
        reader_.join();
        io_->Close(fd);
        fd_ = -1;
        throw *failure;
    }
    version_ = *hello_;
    // From here on the frame code behaves differently: a start frame means a restart, error frames
    // are acted on, skipped bytes count as garbage, and RestartInside begins to search.
    started_ = true;
    skipped_ = 0;  // what a bootloader says before the firmware starts is no garbage
    toldGone_ = false;
}

bool AdapterBackend::Gone() const {
    const std::lock_guard lock(mutex_);
    return gone_;
}

std::uint64_t AdapterBackend::ExactReads() const {
    const std::lock_guard lock(mutex_);
    return exactReads_;
}

std::uint64_t AdapterBackend::GarbageBytes() const {
    const std::lock_guard lock(mutex_);
    return garbage_;
}

// Body of the reader thread. It ends on stop_, or once the device is lost, and is not started
// again after that.
void AdapterBackend::ReadLine() {
    std::uint8_t bytes[512];
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (stop_ || gone_) return;
        }
        // Read without the lock, so Out and In can work while the line is quiet. A result of 0
        // still goes to TakeBytes, where it marks the line as idle.
        const int n = io_->Read(fd_, bytes, sizeof bytes, ReadSliceMs);
        const std::lock_guard lock(mutex_);
        if (stop_) return;
        if (n < 0) {
            Lose("the adapter on " + device_ + " is gone (unplugged?)",
                 "el adaptador en " + device_ + " ya no está (¿desconectado?)");
            return;
        }
        TakeBytes(bytes, static_cast<std::size_t>(n));
    }
}

// Whole frames out of the stream; a byte that starts none, or a frame whose sum is wrong, is
// skipped and the next byte looked at. Bytes skipped just before the adapter's start are the end
// of a frame that its restart cut, not garbage. `size` 0: nothing came for a while.
void AdapterBackend::TakeBytes(const std::uint8_t* bytes, std::size_t size) {
    // Frames are taken after each byte, not after the whole block: up to 512 bytes arrive at once,
    // while frame_ has room for 64. Adding a block in one go would break the bound that the header
    // asserts.
    for (std::size_t i = 0; i < size; ++i) {
        frame_[framed_++] = bytes[i];
        TakeFrames(false);
    }
    if (size == 0) TakeFrames(true);
}

void AdapterBackend::TakeFrames(bool idle) {
    while (framed_ > 0) {
        // Zero means that the byte starts no known frame. In that case sum keeps its 1 below,
        // which sends the byte down the same path as a frame with a wrong sum.
        const std::uint8_t want = adapter_frame_size(frame_[0]);
        if (want != 0 && framed_ < want) break;
        std::uint8_t sum = 1;
        if (want != 0) {
            // A frame is good when all its bytes, the check byte included, add up to 0 modulo 256:
            // 1, 2 and 253 make 256, which is 0 in eight bits.
            sum = 0;
            for (std::uint8_t k = 0; k < want; ++k)
                sum = static_cast<std::uint8_t>(sum + frame_[k]);
        }
        const bool restart = want != 0 && frame_[0] == ADAPTER_FRAME_VERSION &&
                             frame_[ADAPTER_VERSION_WHY] == ADAPTER_WHY_STARTED;
        // A frame cut by a restart, and the first bytes of the restart's frame, may add up to a
        // frame whose sum is right (one in 256): that one is no frame, the restart is.
        const long inside = sum == 0 && !restart ? RestartInside(want, idle) : 0;
        if (inside < 0) break;  // the bytes that tell are still to come
        // With a restart frame found at offset 5, the five bytes before it go at once and it moves
        // to the front. Otherwise a single byte is dropped, because a real frame may begin at the
        // very next one.
        if (sum != 0 || inside > 0) {
            const std::size_t skip = inside > 0 ? static_cast<std::size_t>(inside) : 1;
            skipped_ += skip;
            std::memmove(frame_, frame_ + skip, framed_ - skip);
            framed_ -= skip;
            continue;
        }
        // Garbage is reported when the next good frame arrives, so a run of skipped bytes is
        // counted once, as a whole. A restart frame clears the count without a report.
        if (skipped_ != 0 && !restart && started_) {
            garbage_ += skipped_;
            Say(toldGarbage_,
                "garbage on the line from the adapter on " + device_ +
                    ": bytes that are no message were skipped; check the USB cable",
                "basura en la línea del adaptador en " + device_ +
                    ": se han saltado bytes que no son ningún mensaje; revise el cable USB");
        }
        skipped_ = 0;
        // Must come before the bytes are moved down, since TakeFrame reads them in place.
        TakeFrame(frame_);
        std::memmove(frame_, frame_ + want, framed_ - want);
        framed_ -= want;
    }
}

// Where the adapter's restart frame begins inside the first `size` bytes held, past the first:
// 0 if it does not; -1 while the bytes held end in the start of that frame, so that what follows
// decides (when nothing follows for a while, `idle`, it is taken that no restart came). Before
// the handshake there is no restart to look for.
long AdapterBackend::RestartInside(std::size_t size, bool idle) const {
    if (!started_) return 0;
    bool maybe = false;
    // Offset 0 is the candidate frame itself, so the search starts at 1. Say 8 bytes are held and
    // the last two equal the first two of restartFrame_: at k = 6, have is 2, they match, and the
    // result is -1. If the next byte differs, that match fails and the held frame is taken.
    for (std::size_t k = 1; k < size; ++k) {
        const std::size_t have = std::min<std::size_t>(framed_ - k, ADAPTER_VERSION_SIZE);
        if (std::memcmp(frame_ + k, restartFrame_, have) != 0) continue;
        if (have == ADAPTER_VERSION_SIZE) return static_cast<long>(k);
        maybe = true;
    }
    return maybe && !idle ? -1 : 0;
}

// Gets whole frames whose sum is right, on the reader thread with mutex_ held.
void AdapterBackend::TakeFrame(const std::uint8_t* f) {
    switch (f[0]) {
        case ADAPTER_FRAME_VERSION: {
            AdapterVersion v;
            v.protocol = f[ADAPTER_VERSION_PROTOCOL];
            v.major = f[ADAPTER_VERSION_MAJOR];
            v.minor = f[ADAPTER_VERSION_MINOR];
            v.pinMap = f[ADAPTER_VERSION_PIN_MAP];
            v.name = Text(f + ADAPTER_VERSION_NAME, ADAPTER_FIRMWARE_NAME_SIZE);
            v.pinMapName = Text(f + ADAPTER_VERSION_PIN_MAP_NAME, ADAPTER_PIN_MAP_NAME_SIZE);
            if (!started_) {
                // Only the answer to a hello: the start that a port's opening caused comes
                // before the hellos that reached the firmware whole.
                if (f[ADAPTER_VERSION_WHY] == ADAPTER_WHY_HELLO ||
                    v.name != ADAPTER_FIRMWARE_NAME || v.protocol != ADAPTER_PROTOCOL_VERSION) {
                    hello_ = v;
                    // Builds the frame to search for from the hello's answer. The reason byte is
                    // part of the sum, so the check byte has to be computed again, or the
                    // comparison in RestartInside would fail at the last byte.
                    std::memcpy(restartFrame_, f, ADAPTER_VERSION_SIZE);
                    restartFrame_[ADAPTER_VERSION_WHY] = ADAPTER_WHY_STARTED;
                    restartFrame_[ADAPTER_VERSION_SIZE - 1] =
                        adapter_check(restartFrame_, ADAPTER_VERSION_SIZE - 1);
                    answered_.notify_all();
                }
            } else if (f[ADAPTER_VERSION_WHY] == ADAPTER_WHY_STARTED) {
                Say(toldRestart_,
                    "the adapter on " + device_ +
                        " restarted: its lines were set again as the panel had them",
                    "el adaptador en " + device_ +
                        " se reinició: sus líneas se han vuelto a poner como las tenía el panel");
                // Done at each restart, though the message is given once. A version frame with
                // another reason, such as a late answer to one of the repeated hellos, has no
                // effect after the handshake.
                SetAgain();
            }
            break;
        }
        case ADAPTER_FRAME_ERROR: {
            // Before the handshake's answer: a hello cut by the firmware's start.
            if (!started_) break;
            const int flags = f[ADAPTER_ERROR_FLAGS];
            std::string en, es;
            if (flags & ADAPTER_LOST_FRAMING) {
                en += ", framing errors";
                es += ", errores de trama";
            }
            if (flags & ADAPTER_LOST_OVERRUN) {
                en += ", overruns";
                es += ", desbordamientos";
            }
            if (flags & ADAPTER_LOST_COMMAND) {
                en += ", bytes that are no command";
                es += ", bytes que no son ninguna orden";
            }
            const std::string count = std::to_string(f[ADAPTER_ERROR_COUNT]);
            // Each reason was added with a leading ", ", which substr drops: ", overruns" becomes
            // "overruns". The min covers a frame with none of these flags, since a start position
            // past the end of the string would throw.
            Say(toldLost_,
                "the adapter on " + device_ + " lost " + count + " bytes of the line (" +
                    en.substr(std::min<std::size_t>(2, en.size())) +
                    "): its lines were set again as the panel had them; check the USB cable",
                "el adaptador en " + device_ + " perdió " + count + " bytes de la línea (" +
                    es.substr(std::min<std::size_t>(2, es.size())) +
                    "): sus líneas se han vuelto a poner como las tenía el panel; revise el "
                    "cable USB");
            SetAgain();
            break;
        }
        default: {  // ADAPTER_FRAME_SAMPLE
            Sample s;
            s.valid = true;
            s.data = f[ADAPTER_SAMPLE_DATA];
            s.status = f[ADAPTER_SAMPLE_STATUS];
            // Low byte first: 0x34 then 0x12 gives 0x1234. The time below has the same order, so
            // its loop runs from the highest byte down.
            s.writes = static_cast<std::uint16_t>(f[ADAPTER_SAMPLE_WRITES] |
                                                  (f[ADAPTER_SAMPLE_WRITES + 1] << 8));
            for (int i = 3; i >= 0; --i) s.time = (s.time << 8) | f[ADAPTER_SAMPLE_TIME + i];
            s.received = std::chrono::steady_clock::now();
            latest_ = s;
            // The tag ties the answer to the attempt that is waiting. A late answer to an earlier
            // attempt carries another tag and just serves as the latest sample.
            if ((f[ADAPTER_SAMPLE_FLAGS] & ADAPTER_SAMPLE_EXACT) && waitingFor_ &&
                f[ADAPTER_SAMPLE_TAG] == *waitingFor_) {
                exact_ = s;
                waitingFor_.reset();
                answered_.notify_all();
            }
            break;
        }
    }
}

// The adapter restarted, or lost bytes: the registers as the panel last wrote them.
void AdapterBackend::SetAgain() {
    // These writes are not added to expectedWrites_, and the adapter's own count may have changed.
    // Marking the count unknown forces the next data or status read through ExactRead, which
    // learns it anew. A register that was not written yet is left alone.
    writesKnown_ = false;
    if (control_ && !Send(ADAPTER_CMD_CONTROL, *control_)) return;
    if (data_) Send(ADAPTER_CMD_DATA, *data_);
}

// True means that the line took the command, not that the adapter has carried it out. The caller's
// lock keeps the two bytes together and the commands in order. A failed write marks the device as
// gone for good.
bool AdapterBackend::Send(std::uint8_t command, std::uint8_t argument) {
    if (gone_) return false;
    const std::uint8_t bytes[ADAPTER_COMMAND_SIZE] = {command, argument};
    const int rc = io_->Write(fd_, bytes, sizeof bytes, timing_.writeMs);
    if (rc == 0) return true;
    Lose("the adapter on " + device_ + " is gone (" + ErrnoText(-rc) + ")",
         "el adaptador en " + device_ + " ya no está (" + ErrnoText(-rc) + ")");
    return false;
}

void AdapterBackend::Lose(const std::string& en, const std::string& es) {
    gone_ = true;
    // Wakes Start or ExactRead, which would otherwise wait out their time for an answer that
    // cannot come.
    answered_.notify_all();
    if (!started_) return;  // the start-up's own error says it
    Say(toldGone_,
        en + ": the panel keeps its state, but its writes go nowhere and its reads give 255; "
             "plug the adapter in again and start the panel again",
        es + ": el panel conserva su estado, pero sus escrituras no llegan a ninguna parte y "
             "sus lecturas dan 255; vuelva a conectar el adaptador y a iniciar el panel");
}

// The warning function runs with mutex_ held, on the reader thread or on the thread that called
// Out or In. It must not call back into Out, In or the counters, which take the same mutex.
void AdapterBackend::Say(bool& told, const std::string& en, const std::string& es) {
    if (told) return;
    told = true;
    warn_(english_ ? en : es);
}

bool AdapterBackend::ExactRead(std::unique_lock<std::mutex>& lock) {
    // Two tries of answerMs each, so 400 ms of silence with the default timing before the device
    // is declared lost.
    for (int attempt = 0; attempt < 2 && !gone_; ++attempt) {
        // Wraps from 255 to 0, which does no harm: the tag has to differ from the previous
        // attempt's, not be unique.
        const std::uint8_t tag = ++tag_;
        waitingFor_ = tag;
        exact_.reset();
        if (!Send(ADAPTER_CMD_READ, tag)) break;
        answered_.wait_for(lock, std::chrono::milliseconds(timing_.answerMs),
                           [this] { return exact_.has_value() || gone_; });
        if (exact_) {
            latest_ = *exact_;
            // Adopts the adapter's own count of writes. Out counts on from here, and In compares
            // streamed samples with the result.
            expectedWrites_ = exact_->writes;
            writesKnown_ = true;
            ++exactReads_;
            return true;
        }
    }
    waitingFor_.reset();
    if (!gone_) {
        Lose("the adapter on " + device_ + " does not answer",
             "el adaptador en " + device_ + " no responde");
    }
    return false;
}

void AdapterBackend::Out(std::uint16_t address, std::uint8_t value) {
    int index = 0;
    int offset = 0;
    if (!DecodeRegister(address, index, offset) || index != 0) return;
    const std::lock_guard lock(mutex_);
    if (offset == DataOffset) {
        // Stored before sending and kept even if the device is gone, so that SetAgain has the
        // value to restore.
        data_ = value;
        if (Send(ADAPTER_CMD_DATA, value)) ++expectedWrites_;
    } else if (offset == ControlOffset) {
        control_ = value;
        if (Send(ADAPTER_CMD_CONTROL, value)) ++expectedWrites_;
    }
    // The status register is read-only: a write to it goes nowhere.
}

std::uint8_t AdapterBackend::In(std::uint16_t address) {
    int index = 0;
    int offset = 0;
    if (!DecodeRegister(address, index, offset) || index != 0) return 255;
    std::unique_lock lock(mutex_);
    // Answered from the stored value without using the line, and so still valid once the device is
    // gone. Before the first write it gives the adapter's start value.
    if (offset == ControlOffset) return control_.value_or(ADAPTER_START_CONTROL);
    if (gone_) return 255;
    // With expectedWrites_ at 7, a sample that reports 6 writes was taken before the last one and
    // could show old pin states, however young it is. One that reports 7 and is 400 µs old is used
    // at once under the default limit of 1000 µs.
    const bool fresh = latest_.valid && writesKnown_ && latest_.writes == expectedWrites_ &&
                       std::chrono::steady_clock::now() - latest_.received <=
                           std::chrono::microseconds(timing_.freshUs);
    if (!fresh && !ExactRead(lock)) return 255;
    // A data read gives what the adapter sampled, not the byte kept in data_, so it can differ
    // from the last write when the lines are inputs.
    return offset == DataOffset ? latest_.data : latest_.status;
}

}  // namespace port
