// The filter added to a process that has moved a port file below EmulatedLow, and its
// injection (supervisor/syscall_server.h).

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "agent/seccomp_program.h"
#include "supervisor/descriptor_rules.h"
#include "supervisor/remote_memory.h"
#include "supervisor/remote_thread.h"
#include "supervisor/syscall_server.h"

namespace supervisor {

std::vector<sock_filter> LowCopyFilter(int fd) {
    using seccomp_program::Program;
    seccomp_program::Instruction code[96];
    Program p(code, static_cast<int>(std::size(code)));
    const auto notify = p.NewLabel();
    const auto allow = p.NewLabel();
    DescriptorRules descriptors(p);
    // Any other architecture, and x32, are the first filter's to refuse.
    p.LoadArch();
    p.JumpIfEqual(seccomp_program::ArchX86_64, Program::Next(), allow);
    p.LoadNumber();
    // The calls on a descriptor that the first filter passes on from EmulatedLow up, ioctl
    // among them: any request on this number.
    p.JumpIfEqual(SYS_ioctl, descriptors.First(), Program::Next());
    descriptors.Dispatch(allow);
    descriptors.PlaceTests(allow, [&](int argument, Program::Label otherwise) {
        p.LoadArgLow(argument);
        p.JumpIfEqual(static_cast<std::uint32_t>(fd), notify, otherwise);
    });
    p.Place(notify);
    p.Return(SECCOMP_RET_TRACE | LowCopyTrace);
    p.Place(allow);
    p.Return(SECCOMP_RET_ALLOW);
    return KernelProgram(code, p.Finish());
}

bool AddLowCopyFilter(pid_t tid, int fd, int& other) {
    other = -1;
    const std::vector<sock_filter> program = LowCopyFilter(fd);
    if (program.empty()) return false;
    RemoteThread remote(tid);
    const RemoteThread::TellOther tell{remote, other};
    if (!remote.Begin()) return false;
    remote.RestartOnRestore();
    // The program and its sock_fprog on the thread's stack, below the red zone: nothing of the
    // thread's runs while they are there.
    const std::uint64_t bytes = program.size() * sizeof(sock_filter);
    const std::uint64_t code = (remote.Saved().rsp - 128 - bytes) & ~std::uint64_t{15};
    struct {
        std::uint16_t length;
        std::uint16_t pad[3];
        std::uint64_t filter;
    } fprog{static_cast<std::uint16_t>(program.size()), {}, code};
    static_assert(sizeof fprog == sizeof(sock_fprog));
    const std::uint64_t at = code - sizeof fprog;
    if (!WriteRemote(tid, code, program.data(), bytes) ||
        !WriteRemote(tid, at, &fprog, sizeof fprog))
        return false;
    // On every thread of the process (no-new-privileges is set already, for the first filter):
    // 0, or the thread that could not take it.
    long rc = -1;
    if (!remote.Call(SYS_seccomp, rc, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC,
                     static_cast<long>(at)))
        return false;
    remote.Restore();
    return rc == 0;
}

}  // namespace supervisor
