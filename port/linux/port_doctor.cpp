/*
 * Examines the parallel-port setup of a Linux machine and explains, with a command to run where
 * there is one, what stands in the way of the panel. Doctor goes from the driver's list of ports
 * to each port, each LPT, direct I/O, and at last a trial start of the ppdev backend. Every step
 * adds lines to one shared Diagnosis through Say, and each device opened on the way is closed
 * again before the next step. The findings of the earlier steps do not decide canStart; the trial
 * start does. System calls go through the caller's LinuxIo, the backend's included.
 */
#include "port/linux/port_doctor.h"

#include <linux/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "port/linux/ppdev_backend.h"
#include "port/registers.h"
#include "rt/said.h"

namespace port {
namespace {

const std::string LoadPpdev = "sudo modprobe ppdev";
const std::string& LoadDrivers = LoadDriversCommand;
// The irq option takes effect when parport_pc is loaded, so the loaded modules have to go first;
// ppdev comes back last to offer the devices again.
const std::string NoIrqCommand =
    "sudo modprobe -r ppdev parport_pc && sudo modprobe parport_pc irq=none && sudo modprobe "
    "ppdev";
// The file needs root to write, and a plain shell redirection would be opened by the user's own
// shell; hence sudo tee.
const std::string NoIrqKept =
    "echo 'options parport_pc irq=none' | sudo tee /etc/modprobe.d/parport-irq-none.conf";

// The lines are said in the windows' language; their kinds (ok, note, problem) stay as they are,
// for scripts that read them.
using rt::Said;
// A bit number, not a mask: Direct shifts the capability set right by it.
constexpr int CapSysRawio = 17;

// The backend's system calls, made through a LinuxIo that the caller keeps.
class BorrowedIo : public LinuxIo {
  public:
    // PpdevBackend takes ownership of the LinuxIo it is given. It gets this wrapper, and
    // destroying the wrapper leaves the caller's object alive for the rest of the diagnosis.
    explicit BorrowedIo(LinuxIo& io) : io_(io) {}
    int Open(const std::string& path) override { return io_.Open(path); }
    void Close(int fd) override { io_.Close(fd); }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        return io_.Ioctl(fd, request, argument);
    }
    std::optional<std::string> ReadText(const std::string& path) override {
        return io_.ReadText(path);
    }
    std::optional<std::vector<std::string>> ListDirectory(const std::string& path) override {
        return io_.ListDirectory(path);
    }
    std::optional<std::string> ReadLink(const std::string& path) override {
        return io_.ReadLink(path);
    }
    int Ioperm(unsigned long first, unsigned long count, bool on) override {
        return io_.Ioperm(first, count, on);
    }
    void Outb(std::uint16_t address, std::uint8_t value) override { io_.Outb(address, value); }
    std::uint8_t Inb(std::uint16_t address) override { return io_.Inb(address); }

  private:
    // Must outlive the wrapper, which never deletes it.
    LinuxIo& io_;
};

// Picks the process directories out of /proc. The test for empty text is needed because all_of is
// true for an empty range.
bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Works on the end of the text only, which is enough for the newline that closes /proc/PID/comm.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Negative stands for no IRQ or no DMA, as ListParports fills them in; 0 is printed as a number.
std::string Numbered(long value) {
    return value < 0 ? std::string("none") : std::to_string(value);
}

// One diagnosis from start to end. It keeps references to its inputs and gathers the lines in
// diagnosis_, so an object is good for a single Run.
class Doctor {
  public:
    Doctor(LinuxIo& io, const std::vector<PpdevMapping>& byHand) : io_(io), byHand_(byHand) {}

    Diagnosis Run() {
        const auto listed = ListParports(io_);
        // No list at all means that the driver is not loaded, while an empty list means that it is
        // loaded but found no hardware; the two need different remedies.
        if (!listed) {
            Say("problem", Said("driver: no parallel-port driver is loaded (no ",
                                "controlador: no hay ningún controlador de puerto paralelo "
                                "cargado (no existe ") +
                               ParportProc + Said("); fix: ", "); arreglo: ") + LoadDrivers);
        } else if (listed->empty()) {
            Say("problem",
                Said("driver: the parallel-port driver has found no port; fix: enable the port in "
                     "the BIOS setup, or for a card that is not found: ",
                     "controlador: el controlador de puerto paralelo no ha encontrado ningún "
                     "puerto; arreglo: active el puerto en la BIOS o, para una tarjeta que no se "
                     "encuentra: ") +
                    "sudo modprobe -r ppdev parport_pc && sudo modprobe parport_pc "
                    "io=0xADDRESS irq=none && sudo modprobe ppdev");
        }
        // With no ports listed the run still goes on, because mappings by hand, direct I/O and the
        // verdict have their own results to tell.
        const std::vector<ParportInfo> found = listed.value_or(std::vector<ParportInfo>{});
        const LptAssignment lpts = AssignLpts(found, byHand_);
        for (const ParportInfo& port : found) Port(port, lpts);
        for (int i = 0; i < PortCount; ++i) Lpt(i, found, lpts);
        for (const std::string& notice : lpts.notices) Say("note", notice);
        Direct();
        // Runs last, when the device checks have closed their descriptors and could not themselves
        // make the backend find a port busy.
        Verdict();
        // Moves the result out, which leaves diagnosis_ without its lines.
        return std::move(diagnosis_);
    }

  private:
    void Say(const char* kind, const std::string& text) {
        // The kind is never translated; callers pass "ok", "note" or "problem" and put only the
        // text through Said.
        diagnosis_.lines.push_back(std::string(kind) + ": " + text);
    }

    void Port(const ParportInfo& port, const LptAssignment& lpts) {
        const std::string who =
            port.name + " (" + std::to_string(port.base) + ", " + HexAddress(port.base) + ")";
        std::string serves;
        // One device can serve several LPTs when mappings repeat it, so all are checked and
        // joined, as in "LPT1 (mapped by hand), LPT3 (mapped by hand)".
        for (int i = 0; i < PortCount; ++i) {
            if (lpts.device[i] != port.Device()) continue;
            serves += (serves.empty() ? "" : ", ") + std::string("LPT") + std::to_string(i + 1) +
                      (lpts.byHand[i] ? Said(" (mapped by hand)", " (asignado a mano)")
                                      : Said(" (by its address)", " (por su dirección)"));
        }
        if (serves.empty()) {
            serves =
                Said("no LPT (use it with --ppdev=LPT1:", "ningún LPT (úselo con --ppdev=LPT1:") +
                port.Device() + ")";
        }
        Say("ok", who + Said(": modes ", ": modos ") +
                      (port.modes.empty() ? Said("unknown", "desconocidos") : port.modes) +
                      ", IRQ " + Numbered(port.irq) + ", DMA " + Numbered(port.dma) +
                      Said("; serves ", "; sirve ") + serves);
        // The parport name is passed along so that Busy can look up the port's holders in the
        // driver's tree.
        Device(who, port.Device(), port.name);
        if (port.Bidirectional()) {
            Say("ok", who + Said(": the data lines can be inputs (a PS/2, EPP or ECP mode)",
                                 ": las líneas de datos pueden ser entradas (un modo PS/2, EPP o "
                                 "ECP)"));
        } else {
            Say("problem",
                who +
                    Said(": the port has no bidirectional mode (modes ",
                         ": el puerto no tiene modo bidireccional (modos ") +
                    port.modes +
                    Said("): the data lines cannot be inputs and reading them will not work; fix: "
                         "set the port to PS/2 (bidirectional), EPP or ECP in the BIOS setup",
                         "): las líneas de datos no pueden ser entradas y leerlas no funcionará; "
                         "arreglo: ponga el puerto en PS/2 (bidireccional), EPP o ECP en la "
                         "BIOS"));
        }
        // 0 or more is a real IRQ. The messages below follow from bit 4, which is &H10: a control
        // byte of &H0C reaches the register as &H1C.
        if (port.irq >= 0) {
            Say("note", who + ": IRQ " + std::to_string(port.irq) +
                            Said(": the driver sets bit 4 (interrupt enable) on every control "
                                 "write, so the register reads &H1x where the panel wrote &H0x, "
                                 "and claiming writes &H1C; for a clean control byte: ",
                                 ": el controlador pone el bit 4 (habilitar interrupción) en cada "
                                 "escritura de control, así que el registro lee &H1x donde el "
                                 "panel escribió &H0x, y reclamarlo escribe &H1C; para un byte de "
                                 "control limpio: ") +
                            NoIrqCommand + Said(" (to keep it: ", " (para conservarlo: ") +
                            NoIrqKept + ")");
        } else {
            Say("ok", who + Said(": no IRQ: control bytes reach the register as written; "
                                 "claiming writes &H0C twice",
                                 ": sin IRQ: los bytes de control llegan al registro tal como se "
                                 "escriben; reclamarlo escribe &H0C dos veces"));
        }
    }

    // Opens, registers exclusively and claims a device, and lets it go at once.
    void Device(const std::string& who, const std::string& device, const std::string& parport) {
        // A negative result is the errno itself, so -fd selects the advice in the switch below,
        // and each of its cases returns before the descriptor could be used.
        const int fd = io_.Open(device);
        if (fd < 0) {
            switch (-fd) {
                case ENOENT:
                case ENODEV:
                case ENXIO:
                    // An empty name means that the call came from Lpt for a device the driver does
                    // not list, so the path itself is taken as wrong. With a name, the port is
                    // known to exist and only its device node is absent, which points to ppdev.
                    if (parport.empty()) {
                        Say("problem",
                            who + Said(": there is no ", ": no existe ") + device +
                                Said("; fix: map one of the ports listed above instead",
                                     "; arreglo: asigne en su lugar uno de los puertos de arriba"));
                    } else {
                        Say("problem", who + Said(": there is no ", ": no existe ") + device +
                                           Said(" (ppdev is not loaded); fix: ",
                                                " (ppdev no está cargado); arreglo: ") +
                                           LoadPpdev);
                    }
                    return;
                case EACCES:
                case EPERM:
                    Say("problem",
                        who + Said(": this user may not open ", ": este usuario no puede abrir ") +
                            device +
                            Said("; fix: sudo adduser $USER lp, then log out and in again",
                                 "; arreglo: sudo adduser $USER lp, y luego cierre la sesión y "
                                 "vuelva a entrar"));
                    return;
                default:
                    Say("problem", who + ": " + device +
                                       Said(" cannot be opened: ", " no se puede abrir: ") +
                                       ErrnoText(-fd));
                    return;
            }
        }
        // PPEXCL has to come first, because ppdev applies the exclusive flag when the claim
        // registers the device. Each call is made only if the one before it worked, so rc keeps
        // the first failure.
        int rc = io_.Ioctl(fd, PPEXCL, nullptr);
        if (rc == 0) rc = io_.Ioctl(fd, PPCLAIM, nullptr);
        // The result of the release is not looked at; rc goes on telling whether the claim worked.
        if (rc == 0) io_.Ioctl(fd, PPRELEASE, nullptr);
        io_.Close(fd);
        if (rc == 0) {
            Say("ok", who +
                          Said(": this user can open and claim ",
                               ": este usuario puede abrir y reclamar ") +
                          device);
        } else if (rc == -ENXIO || rc == -EBUSY) {
            // Both codes are read as the port being held by someone else, so the next step is to
            // name the holder.
            Busy(who, device, parport);
        } else if (rc == -ENOTTY) {
            // ENOTTY is the kernel's answer to an ioctl that the opened file does not know, for
            // example when a mapping names a terminal or a serial device.
            Say("problem", who + ": " + device +
                               Said(" is not a parallel-port device; fix: name a /dev/parportN",
                                    " no es un puerto paralelo; arreglo: indique un "
                                    "/dev/parportN"));
        } else {
            Say("problem", who + ": " + device +
                               Said(" cannot be claimed: ", " no se puede reclamar: ") +
                               ErrnoText(-rc));
        }
    }

    // Who has a port registered: the kernel names each device under devices/.
    void Busy(const std::string& who, const std::string& device, const std::string& parport) {
        const std::string busy = who + ": " + device + Said(" is busy: ", " está ocupado: ");
        std::vector<std::string> holders;
        // A device that the driver does not list has no devices directory to read, so its holders
        // stay unknown and only the search of /proc can name one.
        if (!parport.empty()) {
            const auto names = io_.ListDirectory(ParportProc + "/" + parport + "/devices");
            for (const std::string& name : names.value_or(std::vector<std::string>{})) {
                // The entry "active" is not the name of a holder, so it is kept out of the list.
                if (name != "active") holders.push_back(name);
            }
        }
        bool told = false;
        for (const std::string& holder : holders) {
            // Matches names that begin with lp. This holder is a kernel driver and not a process,
            // so the remedy is to unload it and not to kill something.
            if (holder.rfind("lp", 0) == 0) {
                Say("problem",
                    busy +
                        Said("the lp printer driver holds it (",
                             "lo tiene el controlador de impresora lp (") +
                        holder +
                        Said("); fix: sudo modprobe -r lp, and remove lp from /etc/modules so "
                             "that it is not loaded at boot",
                             "); arreglo: sudo modprobe -r lp, y quite lp de /etc/modules para "
                             "que no se cargue al arrancar"));
                told = true;
            }
        }
        // Looked for even when lp was named, since a process may have the device open as well and
        // would then be the next obstacle.
        for (const auto& [pid, comm] : Openers(device)) {
            Say("problem", busy + Said("process ", "el proceso ") + pid + " (" + comm +
                               Said(") has it open; fix: end it (kill ",
                                    ") lo tiene abierto; arreglo: termínelo (kill ") +
                               pid + ")");
            told = true;
        }
        // The general message below is for the case where neither lp nor a visible process could
        // be blamed.
        if (told) return;
        std::string names;
        // Joins what the kernel did name, such as "ppdev0, other"; with no names at all the
        // message speaks of another driver or program.
        for (const std::string& holder : holders) names += (names.empty() ? "" : ", ") + holder;
        Say("problem",
            busy +
                (names.empty()
                     ? Said("another driver or program holds it",
                            "lo tiene otro controlador o programa")
                     : Said("the kernel names its holder ", "el núcleo nombra a quien lo tiene: ") +
                           names) +
                Said(", in a process that this user cannot see; fix: run 'sudo trainer-panel "
                     "--diagnose' to find it, then end it",
                     ", en un proceso que este usuario no ve; arreglo: ejecute 'sudo "
                     "trainer-panel --diagnose' para hallarlo, y luego termínelo"));
    }

    // The processes with the device open, where /proc lets this user see them.
    std::vector<std::pair<std::string, std::string>> Openers(const std::string& device) {
        std::vector<std::pair<std::string, std::string>> openers;
        for (const std::string& pid :
             io_.ListDirectory("/proc").value_or(std::vector<std::string>{})) {
            // /proc also holds entries such as "sys" and "self", which are not process numbers.
            if (!AllDigits(pid)) continue;
            const std::string fds = "/proc/" + pid + "/fd";
            // A process of another user, or one that has just ended, gives no listing and is
            // passed over as if it had nothing open.
            for (const std::string& fd :
                 io_.ListDirectory(fds).value_or(std::vector<std::string>{})) {
                // The link must equal the device path exactly. An unreadable link is nullopt,
                // which never equals a path, so it is skipped too.
                if (io_.ReadLink(fds + "/" + fd) != device) continue;
                // The process may end between the two reads, and then its name is given as "?".
                openers.emplace_back(pid,
                                     Trimmed(io_.ReadText("/proc/" + pid + "/comm").value_or("?")));
                // One match is enough; a process with the device open twice would otherwise be
                // reported twice.
                break;
            }
        }
        return openers;
    }

    void Lpt(int index, const std::vector<ParportInfo>& found, const LptAssignment& lpts) {
        const std::string& device = lpts.device[index];
        // Empty is AssignLpts's sign that no port serves this LPT, which is a note and not a
        // problem, as the panel can run without it.
        if (device.empty()) {
            Say("note",
                PortName(index) + Said(": no port; its writes go nowhere and its reads give 255",
                                       ": sin puerto; sus escrituras no van a ninguna parte y sus "
                                       "lecturas dan 255"));
            return;
        }
        Say("ok", PortName(index) + Said(": served by ", ": servido por ") + device +
                      (lpts.byHand[index] ? Said(" (mapped by hand)", " (asignado a mano)") : ""));
        const bool listed = std::any_of(found.begin(), found.end(),
                                        [&](const ParportInfo& f) { return f.Device() == device; });
        // Listed devices have been tried in Port already. Only a path mapped by hand that the
        // driver does not list is still untested, and the empty last argument says so to Device.
        if (!listed) Device(PortName(index), device, "");
    }

    // Tells whether --port=direct could work, testing lockdown, then the capability, then ioperm.
    // It stops at the first obstacle, and none of its results changes canStart.
    void Direct() {
        const std::string status = io_.ReadText("/proc/self/status").value_or("");
        const auto at = status.find("CapEff:");
        bool rawio = false;
        if (at != std::string::npos) {
            // The 7 skips "CapEff:", strtoull skips the blank after it, and the digits are
            // hexadecimal. A set of 0000000000020000 shifted right by 17 leaves 1, so the
            // capability is held.
            const unsigned long long caps = std::strtoull(status.c_str() + at + 7, nullptr, 16);
            rawio = ((caps >> CapSysRawio) & 1) != 0;
        }
        // Stays in force when the file is missing or has no brackets, so a kernel without lockdown
        // support counts as not locked.
        std::string lockdown = "none";
        if (const auto text = io_.ReadText("/sys/kernel/security/lockdown")) {
            // The file lists the modes with the active one in brackets. In "none [integrity]
            // confidentiality" the brackets are at 5 and 15, and the 9 characters from 6 on are
            // "integrity".
            const auto open = text->find('[');
            const auto close = text->find(']');
            if (open != std::string::npos && close > open)
                lockdown = text->substr(open + 1, close - open - 1);
        }
        // Comes before the capability test because a locked kernel refuses root too, and advice to
        // grant the capability would not help.
        if (lockdown != "none") {
            Say("note",
                Said("direct: the kernel is locked down (", "direct: el núcleo está bloqueado (") +
                    lockdown +
                    Said(", as under Secure Boot): it refuses direct port I/O even to "
                         "root, so --port=direct cannot work; use --port=ppdev, which "
                         "needs neither",
                         ", como con Secure Boot): rechaza la E/S directa a los puertos "
                         "incluso a root, así que --port=direct no puede funcionar; use "
                         "--port=ppdev, que no necesita ninguna de las dos cosas"));
            return;
        }
        if (!rawio) {
            Say("note",
                Said("direct: this user lacks CAP_SYS_RAWIO, so --port=direct cannot work; "
                     "fix, if direct I/O is wanted: ",
                     "direct: este usuario no tiene CAP_SYS_RAWIO, así que --port=direct no "
                     "puede funcionar; arreglo, si se quiere E/S directa: ") +
                    "sudo setcap cap_sys_rawio+ep $(command -v trainer-panel)" +
                    Said(" (--port=ppdev needs neither)", " (--port=ppdev no necesita ninguna)"));
            return;
        }
        int rc = 0;
        for (const Address base : Bases) {
            // Asks for the addresses from the base up to and including the control register, hence
            // the plus 1. After the first refusal no more ports are asked for, and rc keeps that
            // error for the message.
            if (rc == 0) rc = io_.Ioperm(base, ControlOffset + 1, true);
        }
        // A grant would last for the rest of the process, so every range is given back, including
        // after a refusal halfway through. These results are ignored so that rc still describes
        // the grants.
        for (const Address base : Bases) io_.Ioperm(base, ControlOffset + 1, false);
        if (rc == 0) {
            Say("ok", Said("direct: CAP_SYS_RAWIO held, no lockdown, ioperm grants the ports: "
                           "--port=direct can work (it bypasses the driver; do not use it while "
                           "a driver drives the port)",
                           "direct: con CAP_SYS_RAWIO, sin bloqueo, ioperm concede los puertos: "
                           "--port=direct puede funcionar (pasa por encima del controlador; no "
                           "lo use mientras un controlador maneje el puerto)"));
        } else {
            Say("note", Said("direct: ioperm is refused (", "direct: ioperm se rechaza (") +
                            ErrnoText(-rc) +
                            Said("), so --port=direct cannot work; use --port=ppdev",
                                 "), así que --port=direct no puede funcionar; use "
                                 "--port=ppdev"));
        }
    }

    // The real start of the backend, its ports released at once.
    void Verdict() {
        try {
            // Constructing the backend is the test: it throws StartError if it cannot start. The
            // callback drops its warnings, so they do not appear among the lines of the report.
            PpdevBackend backend(std::make_unique<BorrowedIo>(io_), byHand_,
                                 [](const std::string&) {});
            // Built while the backend still exists; it is destroyed at the end of the try block,
            // and the ports are let go with it.
            std::string served;
            for (int i = 0; i < PortCount; ++i) {
                served +=
                    (i == 0 ? "" : ", ") + std::string("LPT") + std::to_string(i + 1) + " " +
                    (backend.DeviceOf(i).empty() ? Said("none", "ninguno") : backend.DeviceOf(i));
            }
            Say("ok", Said("verdict: ", "veredicto: ") + "trainer-panel --port=ppdev" + Mappings() +
                          Said(" can start: ", " puede arrancar: ") + served);
            // Set only here, after the constructor has returned, so problems reported earlier do
            // not prevent it by themselves.
            diagnosis_.canStart = true;
        } catch (const StartError& error) {
            Say("problem", Said("verdict: ", "veredicto: ") + "trainer-panel --port=ppdev" +
                               Mappings() + Said(" cannot start: ", " no puede arrancar: ") +
                               Said(error.what(), error.Spanish()));
        }
    }

    // Repeats the mappings as options, so the verdict shows the command that was really tried.
    // Each starts with a space, as in " --ppdev=LPT2:/dev/parport0", and without mappings the text
    // is empty.
    std::string Mappings() const {
        std::string text;
        for (const PpdevMapping& m : byHand_)
            text += " --ppdev=LPT" + std::to_string(m.lpt) + ":" + m.device;
        return text;
    }

    LinuxIo& io_;
    // Refers to the caller's vector, which must stay alive and unchanged during Run.
    const std::vector<PpdevMapping>& byHand_;
    Diagnosis diagnosis_;
};

}  // namespace

// The Doctor is a temporary that lives until Run has returned, and the result is moved out of it,
// so nothing refers to the arguments afterwards.
Diagnosis DiagnosePorts(LinuxIo& io, const std::vector<PpdevMapping>& byHand) {
    return Doctor(io, byHand).Run();
}

}  // namespace port
