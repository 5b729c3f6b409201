#pragma once
// Linux's ppdev driver over parport_pc, as a model: what each ioctl, write() and read() on an
// open /dev/parportN does to a PC parallel port's registers and what it returns. trainer-board-run
// puts it in front of the simulated board; the tests hold it against the fake kernel
// that mimics the real drivers.
//
// The model follows the driver of Debian 12's kernel for a PS/2-capable port without an
// interrupt line (parport_pc's default, irq=none):
// - PPCLAIM, PPEXCL, PPSETMODE, PPGETMODE, PPSETPHASE, PPGETPHASE, PPGETMODES, PPSETFLAGS and
//   PPGETFLAGS work on an unclaimed port; every other request fails with EINVAL until PPCLAIM,
//   and an unknown request fails with EINVAL on a claimed port too;
// - the first PPCLAIM registers the opener (ENXIO where an exclusive opener holds the port, or
//   for an exclusive opener where anyone else has it registered), with the openers of other
//   processes too where a PortRegistry is given; every PPCLAIM then writes the control register
//   twice: the state saved at the last PPRELEASE (&H0C at first), then the same byte again as
//   the driver enables the (absent) interrupt; a second PPCLAIM without a PPRELEASE fails with
//   EINVAL;
// - the driver keeps its own copy of the control register: PPWCONTROL changes bits 0-3 only,
//   and a set bit 5 first switches the data lines to input (one write of its own), never back;
//   PPFCONTROL changes the masked bits 0-3, switching the direction either way when bit 5 is in
//   the mask; PPDATADIR switches the direction with one write; PPRCONTROL reads the copy's bits
//   0-3 without touching the port; bit 4 is never set;
// - PPWDATA, PPRDATA and PPRSTATUS are one register access each;
// - write() in compatibility mode puts each byte on the data lines with a pulse of STROBE
//   while the peripheral is ready (BUSY low, nFault high), in blocks of 1024 bytes, returns
//   what it has put out, and stops at once when the peripheral reports a fault;
// - read() in compatibility mode and PPNEGOT to any mode but compatibility fail as with a
//   peripheral that does not answer IEEE 1284 negotiation (EIO), after the negotiation's writes
//   (the byte on the data lines is the mode's request: ECPSWE asks for ECP, 0x10); PPNEGOT to
//   BECP fails with ENOSYS at once; leaving a mode that PPSETMODE set ends it with the
//   termination handshake first;
// - read() in nibble or byte mode (set by PPSETMODE) runs the reverse transfer's handshake as
//   the driver does, byte by byte while the peripheral answers; where it gets no byte, it fails
//   with EAGAIN on a file with O_NONBLOCK, and otherwise the driver tries again until a signal
//   comes (Waits: the caller makes the next turn, and Interrupted once the signal has come);
// - PPCLAIM of a port that another open file has claimed waits (Waits) until that file
//   releases it (PPRELEASE or its close) or a signal comes. (The driver also holds its one
//   mutex of every ppdev ioctl while it waits, so that on a PC the holder's own ioctls, its
//   PPRELEASE included, wait too and only its close lets the port go: a deadlock that the
//   model spares the program.)
// - PPSETTIME refuses microseconds of a whole second or more (EINVAL) and rounds the rest up to
//   whole ticks;
// - write(), read() (of at least one byte) and PPNEGOT end with the driver enabling the
//   interrupt again: one more write of the control register as it stands;
// - poll and select never report the file ready: the driver reports only interrupts.
//
// Not modelled: PPYIELD handing the port to a waiting opener, a claim waiting for an opener of
// another PortRegistry user (another trainer-board-run: only registrations are shared),
// interrupts, and the EPP and ECP transfers (EIO), which such a port lacks.
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "port/backend.h"

namespace ppdev_model {

// Registrations on a port by the openers of every process: the kernel keeps one list of the
// devices on a port, whoever opened them.
class PortRegistry {
  public:
    virtual ~PortRegistry() = default;
    // A handle of the registration (>= 0), or -ENXIO where the port is held exclusively, or,
    // for an exclusive registration, where anyone has it registered.
    virtual int Register(std::uint16_t base, bool exclusive) = 0;
    virtual void Unregister(int handle) = 0;
};

// The state of one parallel port shared by every open file on it: the driver's copy of the
// control register and who has the port registered.
class PpdevFile;
struct PpdevPort {
    std::uint16_t base = 0;
    std::uint8_t control = 0x0C;
    int registered = 0;
    bool heldExclusively = false;
    PortRegistry* registry = nullptr;     // other processes' openers; none: this process's only
    const PpdevFile* claimant = nullptr;  // the file that has the port claimed, if any
    unsigned releases = 0;                // counted, for a caller with claims waiting
};

// What Ioctl and Read give where the driver would wait and try again (the kernel's
// ERESTARTSYS once a signal ends the wait): the caller asks again later, until it succeeds or a
// signal comes to the waiting thread.
inline constexpr long Waits = -512;

class PpdevFile {
  public:
    PpdevFile(port::Backend& bus, PpdevPort& port);

    // The ioctl request with its argument (the caller's pointer); 0 or -errno.
    int Ioctl(unsigned long request, void* argument);
    // write(2) and read(2): bytes done, or -errno, or Waits (read only, without O_NONBLOCK:
    // the next call is the driver's next turn).
    long Write(const std::uint8_t* bytes, std::size_t count, bool nonBlocking);
    long Read(std::uint8_t* bytes, std::size_t count, bool nonBlocking = false);
    // A read that got Waits has been ended by a signal: the driver's last step.
    void Interrupted() { EnableInterrupt(); }
    // close(2): releases the claim and the registration, writing nothing.
    void Close();
    // The poll(2) events that the file reports among those asked for: none, ever, as the driver
    // reports only interrupts and the port has none.
    static short PollEvents(short requested) {
        (void)requested;
        return 0;
    }

    bool Claimed() const { return claimed_; }
    PpdevPort& Port() const { return port_; }

  private:
    void Frob(std::uint8_t mask, std::uint8_t value);
    std::uint8_t Status();
    // Waits up to the timeout for the status bits under mask to equal want; false on timeout.
    bool WaitStatus(std::uint8_t mask, std::uint8_t want, long timeoutUs);
    long WriteCompat(const std::uint8_t* bytes, std::size_t count);
    int Negotiate(int mode);
    int FailedNegotiation(int request);
    long ReadNibbles(std::uint8_t* bytes, std::size_t count);
    long ReadBytes(std::uint8_t* bytes, std::size_t count);
    void EndOfReverseData();
    void Terminate();
    void EnableInterrupt() { Frob(0x10, 0x10); }

    port::Backend& bus_;
    PpdevPort& port_;
    bool exclusive_ = false;
    bool registered_ = false;
    int registration_ = -1;  // the PortRegistry's handle
    bool claimed_ = false;
    std::uint8_t saved_ = 0x0C;  // the control register saved at the last PPRELEASE
    int mode_;
    int phase_ = 0;
    int flags_ = 0;
    long timeoutJiffies_;
};

// The kernel's clock rate (Debian's kernels run at 250 Hz): PPSETTIME rounds up to it.
inline constexpr long Hz = 250;

}  // namespace ppdev_model
