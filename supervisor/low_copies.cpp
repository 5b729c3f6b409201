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
    const auto first = p.NewLabel();
    const auto firstOrSecond = p.NewLabel();
    const auto firstOrThird = p.NewLabel();
    const auto fifth = p.NewLabel();
    const auto duplicate = p.NewLabel();
    // Any other architecture, and x32, are the first filter's to refuse.
    p.LoadArch();
    p.JumpIfEqual(seccomp_program::ArchX86_64, Program::Next(), allow);
    p.LoadNumber();
    // The calls on a descriptor that the first filter passes on from EmulatedLow up.
    for (const long nr : {SYS_read, SYS_write, SYS_pread64, SYS_pwrite64, SYS_lseek, SYS_fstat,
                          SYS_readv, SYS_writev, SYS_preadv, SYS_pwritev, SYS_preadv2, SYS_pwritev2,
                          SYS_vmsplice, SYS_ioctl, SYS_dup, SYS_dup2, SYS_dup3})
        p.JumpIfEqual(static_cast<std::uint32_t>(nr), first, Program::Next());
    p.JumpIfEqual(SYS_mmap, fifth, Program::Next());
    p.JumpIfEqual(SYS_fcntl, duplicate, Program::Next());
    p.JumpIfEqual(SYS_sendfile, firstOrSecond, Program::Next());
    p.JumpIfEqual(SYS_tee, firstOrSecond, Program::Next());
    p.JumpIfEqual(SYS_splice, firstOrThird, Program::Next());
    p.JumpIfEqual(SYS_copy_file_range, firstOrThird, allow);
    const auto second = p.NewLabel();
    const auto third = p.NewLabel();
    const auto is = [&](int argument, Program::Label otherwise) {
        p.LoadArgLow(argument);
        p.JumpIfEqual(static_cast<std::uint32_t>(fd), notify, otherwise);
    };
    p.Place(duplicate);
    p.LoadArgLow(1);
    p.JumpIfEqual(F_DUPFD, first, Program::Next());
    p.JumpIfEqual(F_DUPFD_CLOEXEC, first, allow);
    p.Place(firstOrSecond);
    is(0, second);
    p.Place(second);
    is(1, allow);
    p.Place(firstOrThird);
    is(0, third);
    p.Place(third);
    is(2, allow);
    p.Place(fifth);
    is(4, allow);
    p.Place(first);
    is(0, allow);
    p.Place(notify);
    p.Return(SECCOMP_RET_TRACE | LowCopyTrace);
    p.Place(allow);
    p.Return(SECCOMP_RET_ALLOW);
    const int length = p.Finish();
    std::vector<sock_filter> program;
    for (int i = 0; i < length; ++i)
        program.push_back(BPF_JUMP(code[i].code, code[i].k, code[i].yes, code[i].no));
    return program;
}

bool AddLowCopyFilter(pid_t tid, int fd, int& other) {
    other = -1;
    const std::vector<sock_filter> program = LowCopyFilter(fd);
    if (program.empty()) return false;
    RemoteThread remote(tid);
    struct Tell {
        RemoteThread& remote;
        int& other;
        ~Tell() { other = remote.Other(); }
    } tell{remote, other};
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
