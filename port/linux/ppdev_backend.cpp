/*
 * Serves byte reads and writes at the LPT addresses through ioctl calls on /dev/parportN
 * descriptors. Construction matches devices to LPTs, then opens and claims them; a failure that
 * stops it surfaces as StartError with an English and a Spanish text. Afterwards Out and In take
 * the lock, decode the address into a port index and a register offset, ask Present whether a
 * descriptor is behind it, and hand the byte to the driver through Call. These steps share ports_,
 * where an fd of -1 marks a port that is not open.
 */
#include "port/linux/ppdev_backend.h"

#include <linux/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "rt/runtime_error.h"
#include "rt/said.h"

namespace port {
namespace {

const std::string LoadDrivers = "load the drivers with '" + LoadDriversCommand + "'";
const std::string LoadDriversEs = "cargue los controladores con '" + LoadDriversCommand + "'";

// A start-up failure's text in English (stderr) and in Spanish (the box).
struct Fix {
    std::string en;
    std::string es;
};

// What to do about a failed open, ioctl or claim, by its errno.
Fix FixFor(int error, const std::string& device) {
    // Takes a positive errno: callers hold the negative result of Open or Ioctl and negate it
    // first, so -13 arrives as 13 (EACCES) and gives the group advice.
    switch (error) {
        case ENOENT:
        case ENODEV:
            return {"there is no " + device + ": " + LoadDrivers,
                    "no existe " + device + ": " + LoadDriversEs};
        case EACCES:
        case EPERM:
            return {"permission denied on " + device +
                        ": add the user to group lp ('sudo adduser $USER lp') and log in again",
                    "permiso denegado en " + device +
                        ": añada el usuario al grupo lp ('sudo adduser $USER lp') y vuelva a "
                        "iniciar la sesión"};
        // ppdev answers ENXIO when it cannot register the device during PPCLAIM, as when an
        // exclusive request meets a driver already registered on the port, so it shares the busy
        // text.
        case ENXIO:
        case EBUSY:
            return {
                device +
                    " is busy: the lp printer driver or another program holds the port; "
                    "unload the printer driver with 'sudo modprobe -r lp' (and keep it from "
                    "loading at boot) or end the other program ('trainer-panel --diagnose' names "
                    "it)",
                device +
                    " está ocupado: el controlador de impresora lp u otro programa tiene el "
                    "puerto; descargue el controlador de impresora con 'sudo modprobe -r lp' "
                    "(y evite que se cargue al arrancar) o cierre el otro programa ('trainer-panel "
                    "--diagnose' lo nombra)"};
        case ENOTTY:
            return {device + " is not a parallel-port device: name a /dev/parportN",
                    device + " no es un puerto paralelo: indique un /dev/parportN"};
        default:
            return {device + ": " + ErrnoText(error) + "; check the port and " + LoadDrivers,
                    device + ": " + ErrnoText(error) + "; revise el puerto y " + LoadDriversEs};
    }
}

}  // namespace

void WarnOnStderr(const std::string& text) {
    std::fprintf(stderr, "trainer-panel: %s\n", text.c_str());
}

PpdevBackend::PpdevBackend(std::unique_ptr<LinuxIo> io, const std::vector<PpdevMapping>& byHand,
                           Warning warn)
    : io_(std::move(io)), warn_(std::move(warn)) {
    const LptAssignment assignment = FindDevices(byHand);
    for (const std::string& notice : assignment.notices) warn_(notice);
    // Keeps the first failure that was passed over, to be thrown if no port is left open at the
    // end.
    std::optional<StartError> skipped;
    try {
        for (int i = 0; i < PortCount; ++i) {
            if (ports_[i].device.empty()) continue;
            try {
                Claim(i, assignment.byHand[i]);
            } catch (const StartError& error) {
                // EBUSY on an LPT2 found by address is passed over below, but the same error with
                // --ppdev=LPT2:/dev/parport1 is thrown on and ends the start-up.
                if (i == 0 || assignment.byHand[i]) throw;
                // An LPT2 or LPT3 that the panel may never use does not stop the start-up.
                if (ports_[i].fd >= 0) io_->Close(ports_[i].fd);
                // Back to -1 so that Present sees an absent port and ReleaseAll does not close the
                // same number again, which the system may have given to another file by then.
                ports_[i].fd = -1;
                ports_[i].device.clear();
                // The warning below already tells of the absence, so Present stays silent when the
                // port is first used.
                ports_[i].absenceTold = true;
                warn_(rt::Said(error.what(), error.Spanish()) +
                      rt::Said("; until then LPT", "; mientras tanto LPT") + std::to_string(i + 1) +
                      rt::Said(" has no port: its writes go nowhere and its reads give 255",
                               " no tiene puerto: sus escrituras no van a ninguna parte y sus "
                               "lecturas dan 255"));
                if (!skipped) skipped = error;
            }
        }
        // With no port at all the panel would drive nothing: that is no start.
        if (skipped && ports_[0].fd < 0 && ports_[1].fd < 0 && ports_[2].fd < 0) throw *skipped;
    } catch (...) {
        // A constructor that throws gets no destructor call, so the ports opened so far must be
        // let go here.
        ReleaseAll();
        throw;
    }
}

PpdevBackend::~PpdevBackend() {
    ReleaseAll();
}

// Releasing the claim and closing the device write nothing: the port stays as the last write
// left it.
void PpdevBackend::ReleaseAll() {
    // Takes no lock, since it runs only from the constructor and the destructor; no Out or In may
    // still be running on another thread by then.
    for (Port& port : ports_) {
        if (port.fd < 0) continue;
        // The result is ignored, so a port that was opened but whose claim failed is still closed.
        io_->Ioctl(port.fd, PPRELEASE, nullptr);
        io_->Close(port.fd);
        port.fd = -1;
    }
}

// Copies the matched devices into ports_ and returns the assignment for its notices and byHand
// flags. When no LPT has a device it throws, with a text that depends on how far the search got:
// no listing, an empty listing, or ports at other addresses only.
LptAssignment PpdevBackend::FindDevices(const std::vector<PpdevMapping>& byHand) {
    const auto listed = ListParports(*io_);
    // A missing listing becomes an empty one for AssignLpts, while listed itself still tells the
    // two cases apart below.
    const std::vector<ParportInfo> found = listed.value_or(std::vector<ParportInfo>{});
    LptAssignment assignment = AssignLpts(found, byHand);
    bool any = false;
    for (int i = 0; i < PortCount; ++i) {
        ports_[i].device = assignment.device[i];
        ports_[i].absenceTold = assignment.taken[i];  // its notice says so
        any = any || !ports_[i].device.empty();
    }
    if (any) return assignment;

    if (!listed) {
        throw StartError("no parallel-port driver is loaded: " + LoadDrivers,
                         "no hay ningún controlador de puerto paralelo cargado: " + LoadDriversEs);
    }
    if (found.empty()) {
        throw StartError(
            "the parallel-port driver has found no port: " + LoadDrivers,
            "el controlador de puerto paralelo no ha encontrado ningún puerto: " + LoadDriversEs);
    }
    std::string list;
    for (const ParportInfo& f : found) {
        list += (list.empty() ? "" : ", ") + f.name + " at " + std::to_string(f.base) + " (" +
                HexAddress(f.base) + ")";
    }
    // Reading found.front() needs a non-empty list, which the check above ensures by throwing
    // first.
    throw StartError("no parallel port at 888, 956 or 632; the driver has " + list +
                         ": map one by hand, e.g. --ppdev=LPT1:/dev/" + found.front().name,
                     "no hay puerto paralelo en 888, 956 ni 632; el controlador tiene " + list +
                         ": asigne uno a mano, p. ej. --ppdev=LPT1:/dev/" + found.front().name);
}

// A failed open, PPEXCL or PPCLAIM throws StartError, while a missing port mode only warns. byHand
// just widens the advice; whether the error ends the start-up is the constructor's decision.
void PpdevBackend::Claim(int index, bool byHand) {
    Port& port = ports_[index];
    const std::string where = PortName(index) + ": ";
    const int fd = io_->Open(port.device);
    if (fd < 0) {
        Fix fix = FixFor(-fd, port.device);
        // A missing device that was named by hand may be a mistyped option, so the option is
        // quoted back, e.g. --ppdev=LPT1:/dev/parport7 for index 0.
        if (byHand && (-fd == ENOENT || -fd == ENODEV)) {
            const std::string option =
                "--ppdev=LPT" + std::to_string(index + 1) + ":" + port.device;
            fix.en += ", or check " + option;
            fix.es += ", o revise " + option;
        }
        throw StartError(where + fix.en, where + fix.es);
    }
    // Stored before the claim is tried, so that the constructor's cleanup finds and closes the
    // descriptor if a later step throws.
    port.fd = fd;
    // PPEXCL must come first: it only marks the descriptor, and ppdev registers the device,
    // exclusively or not, at the first PPCLAIM.
    int rc = io_->Ioctl(fd, PPEXCL, nullptr);
    if (rc == 0) rc = io_->Ioctl(fd, PPCLAIM, nullptr);
    if (rc < 0) {
        const Fix fix = FixFor(-rc, port.device);
        throw StartError(where + fix.en, where + fix.es);
    }
    unsigned int modes = 0;
    // If the modes cannot be read nothing is said, as the port is already claimed and can be used
    // without them.
    if (io_->Ioctl(fd, PPGETMODES, &modes) == 0 && (modes & PARPORT_MODE_TRISTATE) == 0) {
        warn_(where + port.device +
              rt::Said(" has no bidirectional mode, so the data lines cannot be switched to input "
                       "and reading them will not work: set the parallel port to PS/2 "
                       "(bidirectional), EPP or ECP mode in the BIOS setup",
                       " no tiene modo bidireccional, así que las líneas de datos no pueden pasar "
                       "a entrada y leerlas no funcionará: ponga el puerto paralelo en modo PS/2 "
                       "(bidireccional), EPP o ECP en la BIOS"));
    }
}

// Gives the notice of an absent port at most once. Out and In call it with mutex_ held, which also
// guards absenceTold; the warning function must therefore not call Out or In, or it would wait for
// itself.
bool PpdevBackend::Present(int index) {
    Port& port = ports_[index];
    if (port.fd >= 0) return true;
    if (!port.absenceTold) {
        port.absenceTold = true;
        warn_(PortName(index) +
              rt::Said(": no parallel port there; its writes go nowhere and its reads give 255",
                       ": no hay puerto paralelo ahí; sus escrituras no van a ninguna parte y sus "
                       "lecturas dan 255"));
    }
    return false;
}

// The argument must point to the type the request expects: an int for PPDATADIR, an unsigned char
// for the register requests. A throw also leaves the caller's remaining steps undone.
void PpdevBackend::Call(int index, unsigned long request, void* argument, const char* what) {
    const int rc = io_->Ioctl(ports_[index].fd, request, argument);
    if (rc < 0) {
        throw rt::RuntimeError(DeviceIoErrorNumber, PortName(index) + ": " + what + " failed: " +
                                                        FixFor(-rc, ports_[index].device).en +
                                                        "; then start the program again");
    }
}

// The panel never sets bits 4, 6 or 7 of the control register; they are dropped here.
void PpdevBackend::WriteControl(int index, Byte value) {
    // With 0x2B, bit 5 is set: PPDATADIR 1 goes first, then PPWCONTROL 0x0B. With 0x0B the control
    // write goes first, then PPDATADIR 0. Either way, when the direction changes, the control
    // lines move while the data lines are inputs.
    const bool toInput = (value & ControlDirection) != 0;
    int direction = toInput ? 1 : 0;
    unsigned char lines = value & ControlLineBits;
    if (toInput) Call(index, PPDATADIR, &direction, "PPDATADIR");
    Call(index, PPWCONTROL, &lines, "PPWCONTROL");
    if (!toInput) Call(index, PPDATADIR, &direction, "PPDATADIR");
}

void PpdevBackend::Out(std::uint16_t address, std::uint8_t value) {
    const std::lock_guard lock(mutex_);
    int index = 0;
    int offset = 0;
    // DecodeRegister must run first, since it sets the index that Present uses. An address it does
    // not recognise is dropped without a notice.
    if (!DecodeRegister(address, index, offset) || !Present(index)) return;
    if (offset == DataOffset) {
        unsigned char data = value;
        Call(index, PPWDATA, &data, "PPWDATA");
    } else if (offset == ControlOffset) {
        WriteControl(index, value);
    }
    // The status register is read-only: a write to it goes nowhere.
}

std::uint8_t PpdevBackend::In(std::uint16_t address) {
    const std::lock_guard lock(mutex_);
    int index = 0;
    int offset = 0;
    if (!DecodeRegister(address, index, offset) || !Present(index)) return 255;
    // The driver fills this in through the pointer; a failed read throws from Call instead of
    // returning this 255.
    unsigned char value = 255;
    if (offset == DataOffset) {
        Call(index, PPRDATA, &value, "PPRDATA");
    } else if (offset == StatusOffset) {
        Call(index, PPRSTATUS, &value, "PPRSTATUS");
    } else {
        Call(index, PPRCONTROL, &value, "PPRCONTROL");
    }
    return value;
}

}  // namespace port
