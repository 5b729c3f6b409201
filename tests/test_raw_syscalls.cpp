// The agent's raw system calls (agent/raw_syscalls.h) held against the system's headers: every
// number and constant, and the layout of every structure the agent and the fast library copy.
// The kernel's own struct sigaction and SIGSYS's SYS_SECCOMP, which the C library's headers
// hide or lack, are held in
// tests/test_raw_syscalls_kernel.cpp.

#include <asm/prctl.h>
#include <asm/unistd.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/kcmp.h>
#include <linux/ppdev.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "agent/agent_image.h"
#include "agent/raw_syscalls.h"
#include "fast_library/fast_client.h"
#include "sim_board/board_channel.h"

// ---- system call numbers ----
static_assert(raw::nr::close == SYS_close);
static_assert(raw::nr::mmap == SYS_mmap);
static_assert(raw::nr::mprotect == SYS_mprotect);
static_assert(raw::nr::munmap == SYS_munmap);
static_assert(raw::nr::rt_sigaction == SYS_rt_sigaction);
static_assert(raw::nr::rt_sigprocmask == SYS_rt_sigprocmask);
static_assert(raw::nr::rt_sigreturn == SYS_rt_sigreturn);
static_assert(raw::nr::ioctl == SYS_ioctl);
static_assert(raw::nr::mremap == SYS_mremap);
static_assert(raw::nr::madvise == SYS_madvise);
static_assert(raw::nr::getpid == SYS_getpid);
static_assert(raw::nr::fcntl == SYS_fcntl);
static_assert(raw::nr::iopl == SYS_iopl);
static_assert(raw::nr::ioperm == SYS_ioperm);
static_assert(raw::nr::prctl == SYS_prctl);
static_assert(raw::nr::arch_prctl == SYS_arch_prctl);
static_assert(raw::nr::gettid == SYS_gettid);
static_assert(raw::nr::tgkill == SYS_tgkill);
static_assert(raw::nr::process_vm_readv == SYS_process_vm_readv);
static_assert(raw::nr::process_vm_writev == SYS_process_vm_writev);
static_assert(raw::nr::kcmp == SYS_kcmp);
static_assert(raw::nr::seccomp == SYS_seccomp);

// ---- constants ----
static_assert(raw::err::fault == EFAULT);
static_assert(raw::err::inval == EINVAL);
static_assert(raw::sig::segv == SIGSEGV);
static_assert(raw::sig::sys == SIGSYS);
static_assert(raw::sig::setmask == SIG_SETMASK);
static_assert(raw::sa::siginfo == SA_SIGINFO);
static_assert(raw::sa::onstack == SA_ONSTACK);
static_assert(raw::sa::restart == SA_RESTART);
static_assert(raw::sa::nodefer == SA_NODEFER);
static_assert(raw::sa::resethand == SA_RESETHAND);
static_assert(raw::si::kernel == SI_KERNEL);
static_assert(raw::prot::read == PROT_READ);
static_assert(raw::prot::write == PROT_WRITE);
static_assert(raw::map::shared == MAP_SHARED);
static_assert(raw::pr::set_no_new_privs == PR_SET_NO_NEW_PRIVS);
static_assert(raw::pr::set_ptracer == PR_SET_PTRACER);
static_assert(raw::arch::get_fs == ARCH_GET_FS);
static_assert(raw::arch::get_gs == ARCH_GET_GS);
static_assert(raw::seccomp::set_mode_filter == SECCOMP_SET_MODE_FILTER);
static_assert(raw::seccomp::filter_flag_tsync == SECCOMP_FILTER_FLAG_TSYNC);
static_assert(raw::seccomp::ret_allow == SECCOMP_RET_ALLOW);
static_assert(raw::seccomp::ret_user_notif == SECCOMP_RET_USER_NOTIF);
static_assert(raw::seccomp::ret_trap == SECCOMP_RET_TRAP);
static_assert(raw::seccomp::ret_errno == SECCOMP_RET_ERRNO);
static_assert(raw::audit_arch_x86_64 == AUDIT_ARCH_X86_64);
static_assert(raw::x32_syscall_bit == __X32_SYSCALL_BIT);
static_assert(raw::f::getlk == F_GETLK);
static_assert(raw::f::rdlck == F_RDLCK);
static_assert(raw::f::wrlck == F_WRLCK);
static_assert(raw::kcmp::file == KCMP_FILE);

// The sim_board layer's own numbers (it may not include the agent's header).
static_assert(sim::channel::FutexNr == SYS_futex);
static_assert(sim::channel::SchedYieldNr == SYS_sched_yield);
static_assert(sim::channel::FutexWait == FUTEX_WAIT);
static_assert(sim::channel::FutexWake == FUTEX_WAKE);

// ---- ioctl request numbers ----
static_assert(fast::PpRStatus == PPRSTATUS);
static_assert(fast::PpRData == PPRDATA);
static_assert(fast::PpWData == PPWDATA);
static_assert(fast::HelloRequest == _IOR('p', 0xF0, fast::Hello));
static_assert(fast::GoneRequest == _IO('p', 0xF2));
static_assert(agent::AskRequest == _IOW('p', 0xF1, agent::AskQuery));
static_assert(agent::FailedRequest == _IO('p', 0xF3));

// ---- siginfo_t ----
static_assert(sizeof(raw::Siginfo) == sizeof(siginfo_t));
static_assert(offsetof(raw::Siginfo, signo) == offsetof(siginfo_t, si_signo));
static_assert(offsetof(raw::Siginfo, error) == offsetof(siginfo_t, si_errno));
static_assert(offsetof(raw::Siginfo, code) == offsetof(siginfo_t, si_code));
static_assert(offsetof(raw::Siginfo, address) == offsetof(siginfo_t, si_addr));
static_assert(offsetof(raw::Siginfo, sys.callAddress) == offsetof(siginfo_t, si_call_addr));
static_assert(offsetof(raw::Siginfo, sys.syscall) == offsetof(siginfo_t, si_syscall));
static_assert(offsetof(raw::Siginfo, sys.arch) == offsetof(siginfo_t, si_arch));

// ---- ucontext_t and its mcontext_t (the kernel's struct sigcontext) ----
static_assert(offsetof(raw::Ucontext, flags) == offsetof(ucontext_t, uc_flags));
static_assert(offsetof(raw::Ucontext, link) == offsetof(ucontext_t, uc_link));
static_assert(offsetof(raw::Ucontext, stackPointer) == offsetof(ucontext_t, uc_stack.ss_sp));
static_assert(offsetof(raw::Ucontext, stackFlags) == offsetof(ucontext_t, uc_stack.ss_flags));
static_assert(offsetof(raw::Ucontext, stackSize) == offsetof(ucontext_t, uc_stack.ss_size));
static_assert(offsetof(raw::Ucontext, mc) == offsetof(ucontext_t, uc_mcontext));
static_assert(offsetof(raw::Ucontext, sigmask) == offsetof(ucontext_t, uc_sigmask));
static_assert(sizeof(raw::Mcontext) == sizeof(mcontext_t));
static_assert(sizeof(raw::Mcontext) == sizeof(struct sigcontext));
#define SAME_REGISTER(field) \
    static_assert(offsetof(raw::Mcontext, field) == offsetof(struct sigcontext, field), #field)
SAME_REGISTER(r8);
SAME_REGISTER(r9);
SAME_REGISTER(r10);
SAME_REGISTER(r11);
SAME_REGISTER(r12);
SAME_REGISTER(r13);
SAME_REGISTER(r14);
SAME_REGISTER(r15);
SAME_REGISTER(rdi);
SAME_REGISTER(rsi);
SAME_REGISTER(rbp);
SAME_REGISTER(rbx);
SAME_REGISTER(rdx);
SAME_REGISTER(rax);
SAME_REGISTER(rcx);
SAME_REGISTER(rsp);
SAME_REGISTER(rip);
SAME_REGISTER(eflags);
SAME_REGISTER(cs);
SAME_REGISTER(gs);
SAME_REGISTER(fs);
SAME_REGISTER(err);
SAME_REGISTER(trapno);
SAME_REGISTER(oldmask);
SAME_REGISTER(cr2);
SAME_REGISTER(fpstate);
#undef SAME_REGISTER
static_assert(offsetof(raw::Mcontext, ss) == offsetof(struct sigcontext, __pad0));
static_assert(offsetof(raw::Mcontext, reserved) == offsetof(struct sigcontext, __reserved1));
// The C library's names of the same registers, as the fast library's handler reads them.
static_assert(offsetof(raw::Mcontext, rax) == offsetof(mcontext_t, gregs) + 8 * REG_RAX);
static_assert(offsetof(raw::Mcontext, rip) == offsetof(mcontext_t, gregs) + 8 * REG_RIP);
static_assert(offsetof(raw::Mcontext, eflags) == offsetof(mcontext_t, gregs) + 8 * REG_EFL);

// ---- struct flock ----
static_assert(sizeof(raw::Flock) == sizeof(struct flock));
static_assert(offsetof(raw::Flock, type) == offsetof(struct flock, l_type));
static_assert(offsetof(raw::Flock, whence) == offsetof(struct flock, l_whence));
static_assert(offsetof(raw::Flock, start) == offsetof(struct flock, l_start));
static_assert(offsetof(raw::Flock, len) == offsetof(struct flock, l_len));
static_assert(offsetof(raw::Flock, pid) == offsetof(struct flock, l_pid));

// ---- struct iovec and struct sock_fprog ----
static_assert(sizeof(raw::Iovec) == sizeof(iovec));
static_assert(offsetof(raw::Iovec, base) == offsetof(iovec, iov_base));
static_assert(offsetof(raw::Iovec, length) == offsetof(iovec, iov_len));
static_assert(sizeof(raw::SockFprog) == sizeof(sock_fprog));
static_assert(offsetof(raw::SockFprog, length) == offsetof(sock_fprog, len));
static_assert(offsetof(raw::SockFprog, filter) == offsetof(sock_fprog, filter));

namespace {

// The dispositions are pointers in the C library's headers, so they are compared at run time.
TEST(RawSyscalls, DispositionsAreTheSystems) {
    EXPECT_EQ(raw::sig::dfl, reinterpret_cast<std::uintptr_t>(SIG_DFL));
    EXPECT_EQ(raw::sig::ign, reinterpret_cast<std::uintptr_t>(SIG_IGN));
}

// The numbers reach the calls they name: the raw calls answer as the C library's do.
TEST(RawSyscalls, NumbersMakeTheirCalls) {
    EXPECT_EQ(sim::channel::RawSyscall6(raw::nr::getpid, 0, 0, 0, 0, 0, 0), getpid());
    EXPECT_EQ(sim::channel::RawSyscall6(raw::nr::gettid, 0, 0, 0, 0, 0, 0), gettid());
    std::uint8_t from = 0x5A;
    std::uint8_t to = 0;
    raw::Iovec local{reinterpret_cast<std::uint64_t>(&to), 1};
    raw::Iovec remote{reinterpret_cast<std::uint64_t>(&from), 1};
    EXPECT_EQ(sim::channel::RawSyscall6(raw::nr::process_vm_readv, getpid(),
                                        reinterpret_cast<long>(&local), 1,
                                        reinterpret_cast<long>(&remote), 1, 0),
              1);
    EXPECT_EQ(to, 0x5A);
}

}  // namespace
