#include "port/linux/direct_backend.h"

#include <cerrno>

namespace port {

DirectBackend::DirectBackend(std::unique_ptr<LinuxIo> io) : io_(std::move(io)) {
    for (int i = 0; i < 3; ++i) {
        const auto base = static_cast<std::uint16_t>(Bases[i]);
        const int rc = io_->Ioperm(base, ControlOffset + 1, true);
        if (rc == 0) continue;
        const std::string where = "--port=direct cannot reach " + PortName(i) + ": ";
        switch (-rc) {
            case EPERM:
            case EACCES:
                throw StartError(
                    where +
                    "direct port access needs root or the CAP_SYS_RAWIO capability "
                    "('sudo setcap cap_sys_rawio+ep trainer-panel'), and the kernel refuses "
                    "it while lockdown is on (Secure Boot); or use --port=ppdev, which needs "
                    "neither");
            case ENOSYS:
                throw StartError(
                    where +
                    "this kernel has no ioperm (built without CONFIG_X86_IOPL_IOPERM, or "
                    "not an x86 PC): use --port=ppdev");
            default:
                throw StartError(where + "ioperm failed: " + ErrnoText(-rc) + "; use --port=ppdev");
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
