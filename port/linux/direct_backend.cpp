/*
 * Construction asks the kernel for one port's registers after another and ends either with all of
 * them granted or with a StartError in English and Spanish. From then on a read or write is a
 * single port instruction, made only when DecodeRegister accepts the address. That filter has to
 * stay in front of both: inb or outb on an address that ioperm has not granted faults and kills
 * the process.
 */
#include "port/linux/direct_backend.h"

#include <cerrno>

namespace port {

DirectBackend::DirectBackend(std::unique_ptr<LinuxIo> io) : io_(std::move(io)) {
    for (int i = 0; i < PortCount; ++i) {
        const auto base = static_cast<std::uint16_t>(Bases[i]);
        // The count runs from the base through the control register, three addresses a port: 0x378
        // to 0x37A for base 0x378. ioperm grants them to the calling thread, so the backend must
        // be built on the thread that will use it.
        const int rc = io_->Ioperm(base, ControlOffset + 1, true);
        if (rc == 0) continue;
        const std::string where = "--port=direct cannot reach " + PortName(i) + ": ";
        const std::string whereEs = "--port=direct no puede acceder a " + PortName(i) + ": ";
        // Ioperm hands back the errno negated, so -EPERM becomes EPERM again here. Every branch
        // throws, so the loop reaches the next port only after a grant.
        switch (-rc) {
            case EPERM:
            case EACCES:
                throw StartError(
                    where +
                        "direct port access needs root or the CAP_SYS_RAWIO capability, and "
                        "the kernel refuses it while lockdown is on (Secure Boot). The safe "
                        "choices: --port=ppdev with the user in group lp ('sudo adduser $USER "
                        "lp'), which needs no privilege at all; or the capability on the program "
                        "('sudo setcap cap_sys_rawio+ep trainer-panel'), which the panel gives "
                        "up for good as soon as the ports are granted, before any window or "
                        "plugin starts",
                    whereEs +
                        "el acceso directo a los puertos necesita root o la capacidad "
                        "CAP_SYS_RAWIO, y el núcleo lo niega con lockdown activo (Secure Boot). "
                        "Las "
                        "opciones seguras: --port=ppdev con el usuario en el grupo lp ('sudo "
                        "adduser $USER lp'), que no necesita ningún privilegio; o la capacidad "
                        "en el programa ('sudo setcap cap_sys_rawio+ep trainer-panel'), que el "
                        "panel abandona para siempre en cuanto tiene los puertos, antes de abrir "
                        "ninguna ventana ni cargar ningún complemento");
            // SystemLinuxIo also answers this itself when it is built for a processor without port
            // instructions.
            case ENOSYS:
                throw StartError(
                    where +
                        "this kernel has no ioperm (built without CONFIG_X86_IOPL_IOPERM, or "
                        "not an x86 PC): use --port=ppdev",
                    whereEs +
                        "este núcleo no tiene ioperm (compilado sin CONFIG_X86_IOPL_IOPERM, o no "
                        "es un PC x86): use --port=ppdev");
            default:
                throw StartError(
                    where + "ioperm failed: " + ErrnoText(-rc) + "; use --port=ppdev",
                    whereEs + "ioperm ha fallado: " + ErrnoText(-rc) + "; use --port=ppdev");
        }
    }
}

void DirectBackend::Out(std::uint16_t address, std::uint8_t value) {
    int index = 0;
    int offset = 0;
    if (DecodeRegister(address, index, offset)) io_->Outb(address, value);
}

std::uint8_t DirectBackend::In(std::uint16_t address) {
    int index = 0;
    int offset = 0;
    return DecodeRegister(address, index, offset) ? io_->Inb(address) : 255;
}

}  // namespace port
