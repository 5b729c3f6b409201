#include "ppdev_model/ppdev_model.h"

#include <linux/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace ppdev_model {
namespace {

// The phases of the driver's IEEE 1284 state machine that the model passes through.
constexpr int PhaseForwardIdle = 1;
constexpr int PhaseReverseIdle = 5;
constexpr int PhaseHostBusyDataAvailable = 6;
constexpr int PhaseReverseData = 7;

constexpr std::uint8_t Strobe = PARPORT_CONTROL_STROBE;
constexpr std::uint8_t AutoFeed = PARPORT_CONTROL_AUTOFD;
constexpr std::uint8_t Init = PARPORT_CONTROL_INIT;
constexpr std::uint8_t Select = PARPORT_CONTROL_SELECT;
constexpr std::uint8_t Lines = Strobe | AutoFeed | Init | Select;
constexpr std::uint8_t Reverse = 0x20;
// parport_pc keeps bit 4 (the interrupt enable) clear on a port without an interrupt line.
constexpr std::uint8_t Writable = 0xEF;

constexpr int StatusOffset = 1;
constexpr int ControlOffset = 2;

// The modes of a PS/2-capable port as parport_pc finds them.
constexpr unsigned Modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_SAFEININT;

// How long parport_wait_peripheral waits for a peripheral in all for an opener of ppdev (whose
// device has a timeout): the port's spin time of fast polling (500 us by default), then 40 ms
// of slow polling. (35 ms of fast polling is for a device without a timeout.)
constexpr long PeripheralWaitUs = 500 + 40000;

int InitPhase(int mode) {
    const int m = mode & ~(IEEE1284_DEVICEID | IEEE1284_ADDR);
    return (m == IEEE1284_MODE_NIBBLE || m == IEEE1284_MODE_BYTE) ? PhaseReverseIdle
                                                                  : PhaseForwardIdle;
}

long NowUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000L + t.tv_nsec / 1000;
}

void SleepUs(long us) {
    timespec t{us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

template <typename T>
T Get(const void* argument) {
    T value;
    std::memcpy(&value, argument, sizeof value);
    return value;
}
template <typename T>
void Put(void* argument, T value) {
    std::memcpy(argument, &value, sizeof value);
}

}  // namespace

void PpdevFile::Frob(std::uint8_t mask, std::uint8_t value) {
    port_.control = static_cast<std::uint8_t>(((port_.control & ~mask) ^ value) & Writable);
    bus_.Out(static_cast<std::uint16_t>(port_.base + ControlOffset), port_.control);
}

std::uint8_t PpdevFile::Status() {
    return bus_.In(static_cast<std::uint16_t>(port_.base + StatusOffset));
}

bool PpdevFile::WaitStatus(std::uint8_t mask, std::uint8_t want, long timeoutUs) {
    const long deadline = NowUs() + timeoutUs;
    for (;;) {
        if ((Status() & mask) == want) return true;
        if (NowUs() >= deadline) return false;
        SleepUs(1000);
    }
}

// IEEE 1284 negotiation up to its event 2, where a peripheral that does not speak IEEE 1284
// (the trainer board) gives no answer: the driver puts the lines back and reports failure.
// `request` is the byte that asks for the mode on the data lines.
int PpdevFile::FailedNegotiation(int request) {
    Frob(Strobe | AutoFeed | Select, Select);
    Frob(Reverse, 0);
    bus_.Out(port_.base, static_cast<std::uint8_t>(request & 0xFF));
    Frob(Select | AutoFeed, AutoFeed);
    WaitStatus(
        PARPORT_STATUS_ERROR | PARPORT_STATUS_SELECT | PARPORT_STATUS_PAPEROUT | PARPORT_STATUS_ACK,
        PARPORT_STATUS_ERROR | PARPORT_STATUS_SELECT | PARPORT_STATUS_PAPEROUT, PeripheralWaitUs);
    Frob(Select | AutoFeed, Select);
    phase_ = PhaseForwardIdle;
    return -EIO;
}

// Back to compatibility mode from the mode the port is in: the termination handshake, whose
// waits for nAck time out or pass as the board's status lines say.
void PpdevFile::Terminate() {
    const int m = mode_ & ~IEEE1284_ADDR;
    if (m == IEEE1284_MODE_EPP || m == IEEE1284_MODE_EPPSL || m == IEEE1284_MODE_EPPSWE) {
        Frob(Init, 0);
        Frob(Select | Init, Select | Init);
    } else {
        Frob(Select | AutoFeed, Select);
        WaitStatus(PARPORT_STATUS_ACK, 0, PeripheralWaitUs);
        Frob(AutoFeed, AutoFeed);
        WaitStatus(PARPORT_STATUS_ACK, PARPORT_STATUS_ACK, PeripheralWaitUs);
        Frob(AutoFeed, 0);
    }
    mode_ = IEEE1284_MODE_COMPAT;
    phase_ = PhaseForwardIdle;
}

// parport_negotiate: 0, -EIO for a peripheral that does not answer, -ENOSYS for BECP.
int PpdevFile::Negotiate(int mode) {
    if (mode == mode_) return 0;
    if ((mode & ~IEEE1284_ADDR) == (mode_ & ~IEEE1284_ADDR)) {
        mode_ = mode;
        return 0;
    }
    if (mode_ != IEEE1284_MODE_COMPAT) Terminate();
    if (mode == IEEE1284_MODE_COMPAT) return 0;
    int request = mode & ~IEEE1284_ADDR;
    switch (mode) {
        case IEEE1284_MODE_ECPSWE:
            request = IEEE1284_MODE_ECP;
            break;
        case IEEE1284_MODE_EPPSL:
        case IEEE1284_MODE_EPPSWE:
            request = IEEE1284_MODE_EPP;
            break;
        case IEEE1284_MODE_BECP:
            return -ENOSYS;
        default:
            break;
    }
    if (mode & IEEE1284_EXT_LINK) request = 0x80;
    return FailedNegotiation(request);
}

PpdevFile::PpdevFile(port::Backend& bus, PpdevPort& port)
    : bus_(bus), port_(port), mode_(IEEE1284_MODE_COMPAT), timeoutJiffies_(5 * Hz) {
    phase_ = InitPhase(mode_);
}

int PpdevFile::Ioctl(unsigned long request, void* argument) {
    switch (request) {
        case PPCLAIM:
            if (claimed_) return -EINVAL;
            // parport_claim_or_block: another opener has the port; the driver sleeps until
            // it is handed over (the registration first, so that ENXIO comes at once).
            if (registered_ && port_.claimant != nullptr && port_.claimant != this)
                return static_cast<int>(Waits);
            if (!registered_) {
                if (port_.heldExclusively || (exclusive_ && port_.registered > 0)) return -ENXIO;
                if (port_.registry != nullptr) {
                    const int handle = port_.registry->Register(port_.base, exclusive_);
                    if (handle < 0) return handle;
                    registration_ = handle;
                }
                registered_ = true;
                ++port_.registered;
                port_.heldExclusively = exclusive_;
                if (port_.claimant != nullptr) return static_cast<int>(Waits);
            }
            claimed_ = true;
            port_.claimant = this;
            // parport_claim restores the device's saved state, then ppdev enables the interrupt.
            port_.control = saved_ & Writable;
            bus_.Out(static_cast<std::uint16_t>(port_.base + ControlOffset), port_.control);
            Frob(0x10, 0x10);
            return 0;
        case PPEXCL:
            if (registered_) return exclusive_ ? 0 : -EINVAL;
            exclusive_ = true;
            return 0;
        case PPSETMODE:
            mode_ = Get<int>(argument);
            phase_ = InitPhase(mode_);
            return 0;
        case PPGETMODE:
            Put<int>(argument, mode_);
            return 0;
        case PPSETPHASE:
            phase_ = Get<int>(argument);
            return 0;
        case PPGETPHASE:
            Put<int>(argument, phase_);
            return 0;
        case PPGETMODES:
            Put<unsigned>(argument, Modes);
            return 0;
        case PPSETFLAGS:
            flags_ = Get<int>(argument) & PP_FLAGMASK;
            return 0;
        case PPGETFLAGS:
            Put<int>(argument, flags_);
            return 0;
        default:
            break;
    }
    if (!claimed_) return -EINVAL;
    switch (request) {
        case PPRSTATUS:
            Put<std::uint8_t>(argument, Status());
            return 0;
        case PPRDATA:
            Put<std::uint8_t>(argument, bus_.In(port_.base));
            return 0;
        case PPRCONTROL:
            Put<std::uint8_t>(argument, port_.control & Lines);
            return 0;
        case PPYIELD:
            return 0;  // no other driver waits for the port
        case PPRELEASE:
            saved_ = port_.control;
            claimed_ = false;
            port_.claimant = nullptr;
            ++port_.releases;
            return 0;
        case PPWCONTROL: {
            const auto value = Get<std::uint8_t>(argument);
            if (value & Reverse) Frob(Reverse, Reverse);
            Frob(Lines, value & Lines);
            return 0;
        }
        case PPWDATA:
            bus_.Out(port_.base, Get<std::uint8_t>(argument));
            return 0;
        case PPFCONTROL: {
            const auto frob = Get<ppdev_frob_struct>(argument);
            if (frob.mask & Reverse) Frob(Reverse, frob.val & Reverse);
            Frob(frob.mask & Lines, frob.val & Lines);
            return 0;
        }
        case PPDATADIR:
            Frob(Reverse, Get<int>(argument) ? Reverse : 0);
            return 0;
        case PPNEGOT: {
            const int rc = Negotiate(Get<int>(argument));
            EnableInterrupt();
            return rc;
        }
        case PPWCTLONIRQ:
            return 0;  // kept for an interrupt that never comes
        case PPCLRIRQ:
            Put<int>(argument, 0);
            return 0;
        case PPSETTIME: {
            const auto t = Get<timeval>(argument);
            // Debian 12's driver refuses a negative time and microseconds of a whole second or
            // more; the rest is rounded up to whole ticks.
            if (t.tv_sec < 0 || t.tv_usec < 0 || t.tv_usec >= 1000000) return -EINVAL;
            const long usec = t.tv_usec;
            const long perJiffy = 1000000 / Hz;
            // The kernel's long arithmetic wraps for an absurd number of seconds.
            const auto ticks =
                static_cast<unsigned long>((usec + perJiffy - 1) / perJiffy) +
                static_cast<unsigned long>(t.tv_sec) * static_cast<unsigned long>(Hz);
            const auto jiffies = static_cast<long>(ticks);
            if (jiffies <= 0) return -EINVAL;
            timeoutJiffies_ = jiffies;
            return 0;
        }
        case PPGETTIME: {
            timeval t{};
            t.tv_sec = timeoutJiffies_ / Hz;
            t.tv_usec = (timeoutJiffies_ % Hz) * (1000000 / Hz);
            Put(argument, t);
            return 0;
        }
        default:
            return -EINVAL;
    }
}

// parport_ieee1284_write_compat: INIT and SELECT IN high, the data lines driven; then for each
// byte, once the peripheral is ready, the byte on the lines and a pulse of STROBE.
long PpdevFile::WriteCompat(const std::uint8_t* bytes, std::size_t count) {
    const std::uint8_t idle = Select | Init;
    Frob(Lines, idle);
    Frob(Reverse, 0);
    constexpr std::uint8_t readyMask = PARPORT_STATUS_ERROR | PARPORT_STATUS_BUSY;
    // A timeout of years is waited for as one of days: the clock's sum must not overflow.
    constexpr long LongestUs = 1000000L * 86400 * 365;
    const long timeoutUs =
        timeoutJiffies_ > LongestUs / (1000000 / Hz) ? LongestUs : timeoutJiffies_ * (1000000 / Hz);
    std::size_t done = 0;
    while (done < count) {
        const long deadline = NowUs() + timeoutUs;
        bool ready = false;
        for (;;) {
            const std::uint8_t status = Status();
            if ((status & readyMask) == readyMask) {
                ready = true;
                break;
            }
            // nFault low, or PAPER OUT, or not selected: the peripheral is upset; stop now.
            const std::uint8_t upset =
                PARPORT_STATUS_PAPEROUT | PARPORT_STATUS_SELECT | PARPORT_STATUS_ERROR;
            if ((status & upset) != (PARPORT_STATUS_SELECT | PARPORT_STATUS_ERROR)) break;
            if (NowUs() >= deadline) break;
            SleepUs(1000);
        }
        if (!ready) break;
        bus_.Out(port_.base, bytes[done]);
        Frob(Lines, idle | Strobe);
        Frob(Lines, idle);
        ++done;
    }
    phase_ = PhaseForwardIdle;
    return static_cast<long>(done);
}

long PpdevFile::Write(const std::uint8_t* bytes, std::size_t count, bool nonBlocking) {
    if (!claimed_) return -EINVAL;
    const int m = mode_ & ~(IEEE1284_DEVICEID | IEEE1284_ADDR);
    if (m == IEEE1284_MODE_NIBBLE || m == IEEE1284_MODE_BYTE) {
        Negotiate(IEEE1284_MODE_COMPAT);  // the driver goes back to compatibility mode to write
    } else if (m != IEEE1284_MODE_COMPAT) {
        EnableInterrupt();
        return -EIO;  // EPP and ECP transfers: the port has no such mode
    }
    // The driver hands the bytes to the port in blocks of its buffer's size.
    constexpr std::size_t Block = 1024;
    long written = 0;
    while (static_cast<std::size_t>(written) < count) {
        const std::size_t left = count - static_cast<std::size_t>(written);
        const long n = WriteCompat(bytes + written, left < Block ? left : Block);
        if (n <= 0) break;
        written += n;
        if (nonBlocking) break;
    }
    EnableInterrupt();
    return written;
}

// The peripheral has no more data (nDataAvail, the nFault line, high): the reverse idle phase.
void PpdevFile::EndOfReverseData() {
    Frob(AutoFeed, AutoFeed);
    phase_ = PhaseReverseIdle;
}

// parport_ieee1284_read_nibble: two nibbles a byte, each taken with nAutoFd low once nAck
// goes low, and handed back with nAutoFd high once nAck goes high again.
long PpdevFile::ReadNibbles(std::uint8_t* bytes, std::size_t count) {
    const std::size_t nibbles = count * 2;
    std::uint8_t byte = 0;
    std::size_t i = 0;
    for (; i < nibbles; ++i) {
        if ((i & 1) == 0 && (Status() & PARPORT_STATUS_ERROR)) {
            EndOfReverseData();
            return static_cast<long>(i / 2);
        }
        Frob(AutoFeed, AutoFeed);
        phase_ = PhaseReverseData;
        if (!WaitStatus(PARPORT_STATUS_ACK, 0, PeripheralWaitUs)) {
            Frob(AutoFeed, 0);
            break;
        }
        std::uint8_t nibble = static_cast<std::uint8_t>((Status() >> 3) & ~8);
        if ((nibble & 0x10) == 0) nibble |= 8;
        nibble &= 0x0F;
        Frob(AutoFeed, 0);
        if (!WaitStatus(PARPORT_STATUS_ACK, PARPORT_STATUS_ACK, PeripheralWaitUs)) break;
        if (i & 1) {
            byte = static_cast<std::uint8_t>(byte | nibble << 4);
            bytes[i / 2] = byte;
        } else {
            byte = nibble;
        }
    }
    if (i == nibbles) {
        if (Status() & PARPORT_STATUS_ERROR) {
            EndOfReverseData();
        } else {
            phase_ = PhaseHostBusyDataAvailable;
        }
    }
    return static_cast<long>(i / 2);
}

// parport_ieee1284_read_byte: the data lines turned to input, each byte taken with nAutoFd
// low once nAck goes low, and acknowledged by a pulse of nStrobe once nAck goes high again.
long PpdevFile::ReadBytes(std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    for (; done < count; ++done) {
        if (Status() & PARPORT_STATUS_ERROR) {
            EndOfReverseData();
            return static_cast<long>(done);
        }
        Frob(Reverse, Reverse);
        Frob(AutoFeed, AutoFeed);
        phase_ = PhaseReverseData;
        if (!WaitStatus(PARPORT_STATUS_ACK, 0, PeripheralWaitUs)) {
            Frob(AutoFeed, 0);
            break;
        }
        bytes[done] = bus_.In(port_.base);
        Frob(AutoFeed, 0);
        if (!WaitStatus(PARPORT_STATUS_ACK, PARPORT_STATUS_ACK, PeripheralWaitUs)) break;
        Frob(Strobe, Strobe);
        Frob(Strobe, 0);
    }
    if (done == count) {
        if (Status() & PARPORT_STATUS_ERROR) {
            EndOfReverseData();
        } else {
            phase_ = PhaseHostBusyDataAvailable;
        }
    }
    return static_cast<long>(done);
}

long PpdevFile::Read(std::uint8_t* bytes, std::size_t count, bool nonBlocking) {
    if (!claimed_) return -EINVAL;
    if (count == 0) return 0;
    const int m = mode_ & ~(IEEE1284_DEVICEID | IEEE1284_ADDR);
    if (m == IEEE1284_MODE_COMPAT) {
        // The driver tries byte mode (the port can tristate), then nibble mode; the board
        // answers neither.
        FailedNegotiation(IEEE1284_MODE_BYTE);
        FailedNegotiation(IEEE1284_MODE_NIBBLE);
        EnableInterrupt();
        return -EIO;
    }
    if (m != IEEE1284_MODE_NIBBLE && m != IEEE1284_MODE_BYTE) {
        EnableInterrupt();
        return -EIO;  // EPP and ECP transfers: the port has no such mode
    }
    // One turn of the driver's loop, with at most its buffer's size.
    constexpr std::size_t Block = 1024;
    const std::size_t want = count < Block ? count : Block;
    const long done = m == IEEE1284_MODE_NIBBLE ? ReadNibbles(bytes, want) : ReadBytes(bytes, want);
    if (done == 0 && !nonBlocking) return Waits;
    EnableInterrupt();
    return done != 0 ? done : -EAGAIN;
}

void PpdevFile::Close() {
    if (claimed_) {
        saved_ = port_.control;
        claimed_ = false;
        port_.claimant = nullptr;
        ++port_.releases;
    }
    if (registered_) {
        --port_.registered;
        if (exclusive_) port_.heldExclusively = false;
        registered_ = false;
        if (port_.registry != nullptr && registration_ >= 0)
            port_.registry->Unregister(registration_);
        registration_ = -1;
    }
}

}  // namespace ppdev_model
