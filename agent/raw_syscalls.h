#pragma once
// The kernel's system call numbers, constants and structures on x86-64, for the code that makes
// its system calls itself (the agent, the fast library's freestanding parts): each written once,
// under the kernel's own name in lower case, grouped by the prefix the kernel gives it
// (SIGSEGV is raw::sig::segv, SA_SIGINFO raw::sa::siginfo, __NR_ioctl raw::nr::ioctl).
// The names cannot be the kernel's own: the C library's headers make those macros.
//
// Freestanding: no C library. tests/test_raw_syscalls.cpp holds every value and every layout
// here against the system's headers.

#include <stddef.h>
#include <stdint.h>

namespace raw {

// ---- system call numbers (__NR_*) ----
namespace nr {
inline constexpr long close = 3;
inline constexpr long mmap = 9;
inline constexpr long mprotect = 10;
inline constexpr long munmap = 11;
inline constexpr long rt_sigaction = 13;
inline constexpr long rt_sigprocmask = 14;
inline constexpr long rt_sigreturn = 15;
inline constexpr long ioctl = 16;
inline constexpr long mremap = 25;
inline constexpr long madvise = 28;
inline constexpr long getpid = 39;
inline constexpr long fcntl = 72;
inline constexpr long prctl = 157;
inline constexpr long arch_prctl = 158;
inline constexpr long iopl = 172;
inline constexpr long ioperm = 173;
inline constexpr long gettid = 186;
inline constexpr long tgkill = 234;
inline constexpr long process_vm_readv = 310;
inline constexpr long process_vm_writev = 311;
inline constexpr long kcmp = 312;
inline constexpr long seccomp = 317;
}  // namespace nr

// ---- errno values (E*) ----
namespace err {
inline constexpr int fault = 14;
inline constexpr int inval = 22;
}  // namespace err

// ---- signals (SIG*) ----
namespace sig {
inline constexpr int segv = 11;
inline constexpr int sys = 31;
inline constexpr int setmask = 2;    // SIG_SETMASK, rt_sigprocmask's how
inline constexpr long set_size = 8;  // the kernel's sigset_t: rt_sigaction's and rt_sigprocmask's
inline constexpr uint64_t dfl = 0;   // SIG_DFL
inline constexpr uint64_t ign = 1;   // SIG_IGN
}  // namespace sig

// sa_flags (SA_*).
namespace sa {
inline constexpr uint64_t siginfo = 0x00000004;
inline constexpr uint64_t restorer = 0x04000000;
inline constexpr uint64_t onstack = 0x08000000;
inline constexpr uint64_t restart = 0x10000000;
inline constexpr uint64_t nodefer = 0x40000000;
inline constexpr uint64_t resethand = 0x80000000;
}  // namespace sa

// si_code values (SI_KERNEL; SYS_SECCOMP, SIGSYS's code for a seccomp trap).
namespace si {
inline constexpr int kernel = 0x80;
inline constexpr int sys_seccomp = 1;
}  // namespace si

// ---- memory (PROT_*, MAP_*) ----
namespace prot {
inline constexpr long read = 1;
inline constexpr long write = 2;
}  // namespace prot
namespace map {
inline constexpr long shared = 1;
}  // namespace map

// ---- prctl (PR_*) and arch_prctl (ARCH_*) ----
namespace pr {
inline constexpr long set_no_new_privs = 38;
inline constexpr long set_ptracer = 0x59616d61;
}  // namespace pr
namespace arch {
inline constexpr long get_fs = 0x1003;
inline constexpr long get_gs = 0x1004;
}  // namespace arch

// ---- seccomp (SECCOMP_*, AUDIT_ARCH_*) ----
namespace seccomp {
inline constexpr long set_mode_filter = 1;
inline constexpr long filter_flag_tsync = 1;
inline constexpr uint32_t ret_allow = 0x7fff0000u;
inline constexpr uint32_t ret_user_notif = 0x7fc00000u;
inline constexpr uint32_t ret_trap = 0x00030000u;
inline constexpr uint32_t ret_errno = 0x00050000u;
}  // namespace seccomp
inline constexpr uint32_t audit_arch_x86_64 = 0xC000003Eu;
inline constexpr uint32_t x32_syscall_bit = 0x40000000u;  // __X32_SYSCALL_BIT

// ---- ioctl request numbers (_IO, _IOR, _IOW) ----
constexpr unsigned long io(unsigned type, unsigned nr) {
    return (static_cast<unsigned long>(type) << 8) | nr;
}
constexpr unsigned long ior(unsigned type, unsigned nr, unsigned long size) {
    return (2ul << 30) | (size << 16) | io(type, nr);
}
constexpr unsigned long iow(unsigned type, unsigned nr, unsigned long size) {
    return (1ul << 30) | (size << 16) | io(type, nr);
}

// ---- fcntl (F_*) and kcmp (KCMP_*) ----
namespace f {
inline constexpr int getlk = 5;
inline constexpr short rdlck = 0;
inline constexpr short wrlck = 1;
}  // namespace f
namespace kcmp {
inline constexpr int file = 0;
}  // namespace kcmp

// ---- structures ----

// siginfo_t, with the fields of SIGSEGV (si_addr) and of SIGSYS (si_call_addr, si_syscall,
// si_arch).
struct Siginfo {
    int32_t signo;
    int32_t error;
    int32_t code;
    int32_t pad;
    union {
        struct {
            uint64_t callAddress;
            int32_t syscall;
            uint32_t arch;
        } sys;
        uint64_t address;
        uint8_t bytes[112];
    };
};
static_assert(sizeof(Siginfo) == 128);

// mcontext_t (struct sigcontext) and ucontext_t, as a signal handler's third argument finds them.
struct Mcontext {
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rdi, rsi, rbp, rbx, rdx, rax, rcx, rsp, rip, eflags;
    uint16_t cs, gs, fs, ss;
    uint64_t err, trapno, oldmask, cr2, fpstate;
    uint64_t reserved[8];
};
struct Ucontext {
    uint64_t flags;
    uint64_t link;
    uint64_t stackPointer;
    int32_t stackFlags;
    int32_t stackPad;
    uint64_t stackSize;
    Mcontext mc;
    uint64_t sigmask;
};
static_assert(offsetof(Ucontext, mc) == 40);
static_assert(offsetof(Mcontext, rip) == 128);

// The kernel's struct sigaction (rt_sigaction's, not the C library's).
struct KernelSigaction {
    uint64_t handler;  // sig::dfl, sig::ign or the handler
    uint64_t flags;
    uint64_t restorer;
    uint64_t mask;
};

// struct flock.
struct Flock {
    short type;
    short whence;
    long start;
    long len;
    int pid;
    int padding;
};

// struct iovec, as process_vm_readv and process_vm_writev take it.
struct Iovec {
    uint64_t base;
    uint64_t length;
};

// struct sock_fprog; `filter` points at the program's struct sock_filter entries.
struct SockFprog {
    uint16_t length;
    uint16_t pad[3];
    void* filter;
};

}  // namespace raw
