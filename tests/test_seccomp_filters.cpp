// The seccomp filters that trainer-board-run and its agent install, run in a small classic-BPF
// interpreter (the instructions the kernel's seccomp checker allows) against tables of calls:
// {architecture, call, arguments, instruction pointer} -> verdict. Built from rules with labels
// (agent/seccomp_program.h), so these tables are what says what each filter does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/ioctl.h>
#include <linux/ppdev.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agent/seccomp_program.h"
#include "fast_library/fast_ports.h"
#include "supervisor/agent_loader.h"
#include "supervisor/syscall_server.h"

namespace {

// Runs a program as the kernel's seccomp does: A and X, sixteen words of scratch memory, loads
// of struct seccomp_data's aligned words only, forward jumps. A program that leaves its end or
// does anything else fails the test and gives 0 (SECCOMP_RET_KILL_THREAD).
std::uint32_t Interpret(const std::vector<sock_filter>& program, const seccomp_data& data) {
    // All state starts at zero for each run, so a verdict depends on nothing but the program and
    // the one call given, and rows of a table cannot influence each other.
    std::uint32_t a = 0;
    std::uint32_t x = 0;
    std::uint32_t memory[16] = {};
    // Jump offsets count from the following instruction. The cases add only the offset and the
    // loop's own ++pc adds the one more: a jump at 5 with offset 2 goes on at 8, and offset 0
    // simply falls through.
    for (std::size_t pc = 0; pc < program.size(); ++pc) {
        const sock_filter& in = program[pc];
        switch (in.code) {
            case BPF_LD | BPF_W | BPF_ABS:
                // The kernel takes only whole aligned words inside the struct. It has 64 bytes, so
                // offset 60 is the last word, while 62 (not aligned) and 64 (outside) fail the
                // test.
                if (in.k % 4 != 0 || in.k + 4 > sizeof data) {
                    ADD_FAILURE() << "a load out of seccomp_data at " << pc;
                    return 0;
                }
                // A is 32 bits wide, so a program sees a 64-bit argument or the instruction
                // pointer only as two loads, on x86-64 the low half first and the high half 4
                // bytes later. This is why several rows below differ in one half only.
                std::memcpy(&a, reinterpret_cast<const char*>(&data) + in.k, 4);
                break;
            case BPF_LD | BPF_IMM:
                a = in.k;
                break;
            case BPF_LDX | BPF_IMM:
                // X is stored but no instruction accepted here reads it. A program that calculates
                // or compares with X therefore ends in the default case and fails the test.
                x = in.k;
                break;
            case BPF_LD | BPF_MEM:
                // The modulo keeps the index within the sixteen words; it applies to stores as
                // well, so both sides name the same word.
                a = memory[in.k % 16];
                break;
            case BPF_ST:
                memory[in.k % 16] = a;
                break;
            case BPF_ALU | BPF_AND | BPF_K:
                a &= in.k;
                break;
            case BPF_ALU | BPF_OR | BPF_K:
                a |= in.k;
                break;
            case BPF_ALU | BPF_RSH | BPF_K:
                a >>= in.k;
                break;
            case BPF_ALU | BPF_LSH | BPF_K:
                a <<= in.k;
                break;
            case BPF_JMP | BPF_JA:
                // The unconditional jump takes its distance from the 32-bit k, whereas the
                // conditional ones below have only the 8-bit jt and jf and reach 255 instructions
                // at most.
                pc += in.k;
                break;
            case BPF_JMP | BPF_JEQ | BPF_K:
                pc += a == in.k ? in.jt : in.jf;
                break;
            case BPF_JMP | BPF_JGE | BPF_K:
                // The comparison is unsigned, as in the kernel. A descriptor of -1 arrives as
                // 0xFFFFFFFF and so counts as larger than 800, which a filter has to rule out
                // separately.
                pc += a >= in.k ? in.jt : in.jf;
                break;
            case BPF_JMP | BPF_JGT | BPF_K:
                pc += a > in.k ? in.jt : in.jf;
                break;
            case BPF_JMP | BPF_JSET | BPF_K:
                // One common bit is enough to take the jt branch; the mask need not match as a
                // whole.
                pc += (a & in.k) != 0 ? in.jt : in.jf;
                break;
            case BPF_RET | BPF_K:
                return in.k;
            case BPF_RET | BPF_A:
                return a;
            default:
                // Ends the run at once, since going on after an instruction with unknown effect
                // would give a verdict that means nothing.
                ADD_FAILURE() << "instruction " << in.code << " at " << pc;
                return 0;
        }
        (void)x;
    }
    // Reached both by running off the last instruction and by a jump whose target lies past the
    // program, as the loop condition ends either.
    ADD_FAILURE() << "the program ran past its end";
    return 0;
}

// One row of a table: the call as the kernel would describe it and the verdict expected. Arguments
// left out in a row are zero, so {SIGINT} alone also means a null handler pointer and {SIG_BLOCK,
// 0} a null set.
struct Call {
    const char* what;
    std::uint32_t arch;
    // The number belongs to the row's architecture: the same number is another call elsewhere, so
    // the i386 and aarch64 rows use plain numbers instead of the SYS_ constants of the build.
    int nr;
    // Kept at the full 64 bits so that a row can set the upper half, even where the kernel takes
    // the argument as an int.
    std::uint64_t args[6];
    std::uint64_t ip;
    // The whole 32-bit return value: the action in the upper half and its data (an errno, a trace
    // or trap number) in the lower 16 bits. Both must match.
    std::uint32_t verdict;
};

// Turns a row into what the kernel hands a filter. The expected verdict and the text stay behind,
// so the program under test cannot depend on them.
seccomp_data Data(const Call& c) {
    seccomp_data d{};
    d.nr = c.nr;
    d.arch = c.arch;
    d.instruction_pointer = c.ip;
    for (int i = 0; i < 6; ++i) d.args[i] = c.args[i];
    return d;
}

constexpr std::uint32_t X86 = AUDIT_ARCH_X86_64;
constexpr std::uint32_t I386 = AUDIT_ARCH_I386;
constexpr std::uint32_t Aarch64 = AUDIT_ARCH_AARCH64;
// The call is held while the supervisor, reading from the filter's listener, decides about it.
constexpr std::uint32_t Notify = SECCOMP_RET_USER_NOTIF;
constexpr std::uint32_t Allow = SECCOMP_RET_ALLOW;
// The errno travels in the low 16 bits: ENOSYS is 38, so the value is 0x00050026 and the caller
// sees the call as not implemented.
constexpr std::uint32_t NoSys = SECCOMP_RET_ERRNO | ENOSYS;
// Exactly the first descriptor of the range, so a filter that tested for more than 800 instead of
// at least 800 would fail these rows.
constexpr std::uint64_t Port = 800;  // a descriptor in the port files' range
constexpr std::uint64_t Low = 3;
constexpr std::uint64_t None = 0xFFFFFFFFull;  // -1 as the int the kernel takes
// Stands for an ordinary code address as well as for a non-null pointer. It lies below 4 GiB, so
// its upper half is zero. The rows with 0x7f0000000000 are the opposite, with a zero lower half: a
// null test that looked at one half alone would get one of the two wrong.
constexpr std::uint64_t Anywhere = 0x401000;
// The bit that marks an x32 call. Such calls carry the same architecture value as x86-64 ones, so
// only the number tells them apart and a filter must test this bit as well.
constexpr int X32 = 0x40000000;

// Three kinds of rule are checked here. Some calls are notified by number alone (open, fork,
// execve). Others depend on an argument: the descriptor, the ioctl request, the fcntl command, the
// signal or the address. Signal calls depend also on where they were made from, as those made at
// the gate go on. Most argument rules have a row on each side, so a filter that notifies too much
// fails as surely as one that notifies too little.
TEST(SeccompFilters, TheSupervisorsFilterNotifiesWhatMayTouchAPortFile) {
    const std::vector<sock_filter> program = supervisor::SyscallFilter();
    ASSERT_FALSE(program.empty());
    // The kernel refuses to install a longer program, so the table would say nothing about a
    // filter above this length.
    ASSERT_LE(program.size(), 4096u) << "BPF_MAXINSNS";
    // The address from which signal calls go on without a notice. It is compared as a whole: the
    // row with the gate's low half and another upper half must still be notified, and agent::At
    // gives the same place for the image at its second base.
    const std::uint64_t gate = agent::ImageHeader().gate;
    const unsigned long ppwdata = PPWDATA;
    // Descriptors are ints, so only the low half counts: 0x100000001 is descriptor 1 and goes on,
    // though as a 64-bit number it is far above 800. The place of the descriptor differs by call:
    // the first argument for read, the fifth for mmap, the first two for sendfile and tee, the
    // first and third for splice and copy_file_range. Where there are two, either one in the range
    // is enough. For mmap the address is a second reason, so a mapping over the agent is notified
    // whatever its descriptor.
    const Call calls[] = {
        // Paths, grants and the calls followed for the agent's sake.
        {"open", X86, SYS_open, {Anywhere, O_RDWR}, Anywhere, Notify},
        {"openat", X86, SYS_openat, {Low, Anywhere}, Anywhere, Notify},
        {"openat2", X86, SYS_openat2, {Low, Anywhere, 24}, Anywhere, Notify},
        {"ioperm", X86, SYS_ioperm, {0x378, 3, 1}, Anywhere, Notify},
        {"iopl", X86, SYS_iopl, {3}, Anywhere, Notify},
        {"stat", X86, SYS_stat, {Anywhere}, Anywhere, Notify},
        {"lstat", X86, SYS_lstat, {Anywhere}, Anywhere, Notify},
        {"newfstatat", X86, SYS_newfstatat, {Low}, Anywhere, Notify},
        {"statx", X86, SYS_statx, {Low}, Anywhere, Notify},
        {"getxattr", X86, SYS_getxattr, {Anywhere}, Anywhere, Notify},
        {"lgetxattr", X86, SYS_lgetxattr, {Anywhere}, Anywhere, Notify},
        {"listxattr", X86, SYS_listxattr, {Anywhere}, Anywhere, Notify},
        {"llistxattr", X86, SYS_llistxattr, {Anywhere}, Anywhere, Notify},
        {"clone", X86, SYS_clone, {}, Anywhere, Notify},
        {"clone3", X86, SYS_clone3, {}, Anywhere, Notify},
        {"fork", X86, SYS_fork, {}, Anywhere, Notify},
        {"vfork", X86, SYS_vfork, {}, Anywhere, Notify},
        {"execve", X86, SYS_execve, {}, Anywhere, Notify},
        {"execveat", X86, SYS_execveat, {}, Anywhere, Notify},
        {"sigaction SIGSEGV", X86, SYS_rt_sigaction, {SIGSEGV}, Anywhere, Notify},
        {"sigaction SIGSYS", X86, SYS_rt_sigaction, {SIGSYS}, Anywhere, Notify},
        {"sigaction SIGSEGV at the gate", X86, SYS_rt_sigaction, {SIGSEGV}, gate, Allow},
        {"sigaction SIGSYS, gate's low half only",
         X86,
         SYS_rt_sigaction,
         {SIGSYS},
         (gate & 0xFFFFFFFFu) | 0x100000000000ull,
         Notify},
        {"sigaction SIGINT, no handler set", X86, SYS_rt_sigaction, {SIGINT}, Anywhere, Allow},
        {"sigaction SIGINT setting a handler (its mask)",
         X86,
         SYS_rt_sigaction,
         {SIGINT, Anywhere},
         Anywhere,
         Notify},
        {"sigaction SIGINT, a handler above 4 GiB",
         X86,
         SYS_rt_sigaction,
         {SIGINT, 0x7f0000000000ull},
         Anywhere,
         Notify},
        {"sigaction SIGINT at the gate", X86, SYS_rt_sigaction, {SIGINT, Anywhere}, gate, Allow},
        {"sigaction SIGSYS at the moved gate",
         X86,
         SYS_rt_sigaction,
         {SIGSYS, Anywhere},
         agent::At(gate, agent::Bases[1]),
         Allow},
        // A mask that may block SIGSEGV and SIGSYS is notified, one that cannot goes on.
        {"sigprocmask SIG_BLOCK", X86, SYS_rt_sigprocmask, {SIG_BLOCK, Anywhere}, Anywhere, Notify},
        {"sigprocmask SIG_SETMASK",
         X86,
         SYS_rt_sigprocmask,
         {SIG_SETMASK, 0x7f0000000000ull},
         Anywhere,
         Notify},
        {"sigprocmask SIG_UNBLOCK",
         X86,
         SYS_rt_sigprocmask,
         {SIG_UNBLOCK, Anywhere},
         Anywhere,
         Allow},
        {"sigprocmask, no set", X86, SYS_rt_sigprocmask, {SIG_BLOCK, 0}, Anywhere, Allow},
        {"sigprocmask at the gate", X86, SYS_rt_sigprocmask, {SIG_BLOCK, Anywhere}, gate, Allow},
        // Memory where the agent is, at either of its addresses, is notified.
        {"mmap at the agent", X86, SYS_mmap, {agent::Bases[0] + 4096, 4096}, Anywhere, Notify},
        {"munmap at the agent", X86, SYS_munmap, {agent::Bases[0], 4096}, Anywhere, Notify},
        {"mprotect at the second address",
         X86,
         SYS_mprotect,
         {agent::Bases[1] + 8192, 4096},
         Anywhere,
         Notify},
        {"mremap at the agent", X86, SYS_mremap, {agent::Bases[1], 4096}, Anywhere, Notify},
        {"munmap elsewhere", X86, SYS_munmap, {0x7f0000000000ull, 4096}, Anywhere, Allow},
        {"mprotect elsewhere", X86, SYS_mprotect, {Anywhere, 4096}, Anywhere, Allow},
        // ioctl: ppdev's type on any descriptor, anything on a port file.
        {"PPWDATA on a low descriptor", X86, SYS_ioctl, {Low, ppwdata}, Anywhere, Notify},
        {"PPCLAIM", X86, SYS_ioctl, {Low, PPCLAIM}, Anywhere, Notify},
        {"the Hello", X86, SYS_ioctl, {Low, fast::HelloRequest}, Anywhere, Notify},
        {"TCGETS on a port file", X86, SYS_ioctl, {Port, 0x5401}, Anywhere, Notify},
        {"TCGETS", X86, SYS_ioctl, {Low, 0x5401}, Anywhere, Allow},
        // The calls on a descriptor, the vector family among them.
        {"read", X86, SYS_read, {Port}, Anywhere, Notify},
        {"read low", X86, SYS_read, {Low}, Anywhere, Allow},
        {"write", X86, SYS_write, {Port}, Anywhere, Notify},
        {"write low", X86, SYS_write, {1}, Anywhere, Allow},
        {"write, high bits of the argument", X86, SYS_write, {0x100000001ull}, Anywhere, Allow},
        {"pread64", X86, SYS_pread64, {Port}, Anywhere, Notify},
        {"pwrite64", X86, SYS_pwrite64, {Port}, Anywhere, Notify},
        {"lseek", X86, SYS_lseek, {Port}, Anywhere, Notify},
        {"fstat", X86, SYS_fstat, {Port}, Anywhere, Notify},
        {"fstat low", X86, SYS_fstat, {Low}, Anywhere, Allow},
        {"readv", X86, SYS_readv, {Port}, Anywhere, Notify},
        {"writev", X86, SYS_writev, {Port}, Anywhere, Notify},
        {"preadv", X86, SYS_preadv, {Port}, Anywhere, Notify},
        {"pwritev", X86, SYS_pwritev, {Port}, Anywhere, Notify},
        {"preadv2", X86, SYS_preadv2, {Port}, Anywhere, Notify},
        {"pwritev2", X86, SYS_pwritev2, {Port}, Anywhere, Notify},
        {"writev low", X86, SYS_writev, {2}, Anywhere, Allow},
        {"vmsplice", X86, SYS_vmsplice, {Port}, Anywhere, Notify},
        {"read of -1", X86, SYS_read, {None}, Anywhere, Allow},
        {"mmap of a port file", X86, SYS_mmap, {0, 4096, 3, 1, Port, 0}, Anywhere, Notify},
        {"mmap anonymous", X86, SYS_mmap, {0, 4096, 3, 0x22, None, 0}, Anywhere, Allow},
        {"mmap of a low file", X86, SYS_mmap, {0, 4096, 1, 2, Low, 0}, Anywhere, Allow},
        {"sendfile to a port file", X86, SYS_sendfile, {Port, Low}, Anywhere, Notify},
        {"sendfile from a port file", X86, SYS_sendfile, {Low, Port}, Anywhere, Notify},
        {"sendfile", X86, SYS_sendfile, {1, Low}, Anywhere, Allow},
        {"splice from a port file", X86, SYS_splice, {Port, 0, Low}, Anywhere, Notify},
        {"splice to a port file", X86, SYS_splice, {Low, 0, Port}, Anywhere, Notify},
        {"splice", X86, SYS_splice, {Low, 0, 4}, Anywhere, Allow},
        {"tee", X86, SYS_tee, {Low, Port}, Anywhere, Notify},
        {"copy_file_range", X86, SYS_copy_file_range, {Low, 0, Port}, Anywhere, Notify},
        {"copy_file_range low", X86, SYS_copy_file_range, {Low, 0, 4}, Anywhere, Allow},
        // Everything else goes on.
        {"getpid", X86, SYS_getpid, {}, Anywhere, Allow},
        {"close of a port file", X86, SYS_close, {Port}, Anywhere, Allow},
        // Copies of a port file (told of below 800); fcntl's other commands go on (the fast
        // library's F_GETLK on every request above all).
        {"dup of a port file", X86, SYS_dup, {Port}, Anywhere, Notify},
        {"dup2 of a port file", X86, SYS_dup2, {Port, 1}, Anywhere, Notify},
        {"dup3 of a port file", X86, SYS_dup3, {Port, 1, O_CLOEXEC}, Anywhere, Notify},
        {"dup2 of a low file", X86, SYS_dup2, {Low, 1}, Anywhere, Allow},
        {"F_DUPFD of a port file", X86, SYS_fcntl, {Port, F_DUPFD, 3}, Anywhere, Notify},
        {"F_DUPFD_CLOEXEC", X86, SYS_fcntl, {Port, F_DUPFD_CLOEXEC, 3}, Anywhere, Notify},
        {"F_GETLK on a port file", X86, SYS_fcntl, {Port, F_GETLK, Anywhere}, Anywhere, Allow},
        {"F_GETFL on a port file", X86, SYS_fcntl, {Port, F_GETFL}, Anywhere, Allow},
        {"F_DUPFD of a low file", X86, SYS_fcntl, {Low, F_DUPFD, 3}, Anywhere, Allow},
        // x32 calls fail; other architectures' calls are notified (refused with a line).
        {"x32 ioperm", X86, X32 | SYS_ioperm, {0x378, 3, 1}, Anywhere, NoSys},
        {"x32 read", X86, X32 | 0, {Port}, Anywhere, NoSys},
        {"x32 getpid", X86, X32 | SYS_getpid, {}, Anywhere, NoSys},
        {"i386 ioperm", I386, 101, {0x378, 3, 1}, Anywhere, Notify},
        {"i386 getpid", I386, 20, {}, Anywhere, Notify},
        {"aarch64 openat", Aarch64, 56, {Low, Anywhere}, Anywhere, Notify},
    };
    // EXPECT lets the loop go on, so one run lists every row that differs. Interpret's 0 for a
    // broken program equals no verdict in the table, so such a row fails here too, with its name.
    for (const Call& c : calls) EXPECT_EQ(Interpret(program, Data(c)), c.verdict) << c.what;
}

// The filter added to a process that has copied a port file to descriptor 1: the calls that
// the first filter serves from 800 up stop for the tracer on descriptor 1 only.
TEST(SeccompFilters, ALowCopysFilterStopsTheServedCallsOnItsDescriptorOnly) {
    const std::vector<sock_filter> program = supervisor::LowCopyFilter(1);
    ASSERT_FALSE(program.empty());
    // The low 16 bits reach the tracer as the message of its seccomp stop, which lets it tell this
    // filter's stops from others.
    constexpr std::uint32_t Trace = SECCOMP_RET_TRACE | supervisor::LowCopyTrace;
    // The kernel runs all filters of a process and takes the strictest answer, and a notification
    // ranks above a trace, a trace above allow. Allow in this table thus only means that this
    // filter adds nothing: a write to 800 is still notified by the first one. The match is for
    // equality with the descriptor, so 2 and 800 both go on. For dup2 only the source counts: {1,
    // 4} stops, {3, 1} does not.
    const Call calls[] = {
        {"read", X86, SYS_read, {1, Anywhere, 1}, Anywhere, Trace},
        {"write", X86, SYS_write, {1, Anywhere, 1}, Anywhere, Trace},
        {"pread64", X86, SYS_pread64, {1, Anywhere, 1, 888}, Anywhere, Trace},
        {"pwrite64", X86, SYS_pwrite64, {1, Anywhere, 1, 888}, Anywhere, Trace},
        {"lseek", X86, SYS_lseek, {1, 888, 1}, Anywhere, Trace},
        {"fstat", X86, SYS_fstat, {1, Anywhere}, Anywhere, Trace},
        {"readv", X86, SYS_readv, {1, Anywhere, 2}, Anywhere, Trace},
        {"writev", X86, SYS_writev, {1, Anywhere, 2}, Anywhere, Trace},
        {"preadv", X86, SYS_preadv, {1, Anywhere, 2, 888}, Anywhere, Trace},
        {"pwritev", X86, SYS_pwritev, {1, Anywhere, 2, 888}, Anywhere, Trace},
        {"preadv2", X86, SYS_preadv2, {1, Anywhere, 2, 888}, Anywhere, Trace},
        {"pwritev2", X86, SYS_pwritev2, {1, Anywhere, 2, 888}, Anywhere, Trace},
        {"ioctl", X86, SYS_ioctl, {1, 0x5401}, Anywhere, Trace},
        {"dup2 of it", X86, SYS_dup2, {1, 4}, Anywhere, Trace},
        {"dup3 of it", X86, SYS_dup3, {1, 4, O_CLOEXEC}, Anywhere, Trace},
        {"dup of it", X86, SYS_dup, {1}, Anywhere, Trace},
        {"F_DUPFD of it", X86, SYS_fcntl, {1, F_DUPFD, 3}, Anywhere, Trace},
        {"F_GETFL of it", X86, SYS_fcntl, {1, F_GETFL}, Anywhere, Allow},
        {"mmap of it", X86, SYS_mmap, {0, 4096, 1, 1, 1, 0}, Anywhere, Trace},
        {"mmap anonymous", X86, SYS_mmap, {0, 4096, 3, 0x22, None, 0}, Anywhere, Allow},
        {"sendfile to it", X86, SYS_sendfile, {1, Low}, Anywhere, Trace},
        {"sendfile from it", X86, SYS_sendfile, {Low, 1}, Anywhere, Trace},
        {"splice to it", X86, SYS_splice, {Low, 0, 1}, Anywhere, Trace},
        {"close of it", X86, SYS_close, {1}, Anywhere, Allow},
        {"write elsewhere", X86, SYS_write, {2, Anywhere, 1}, Anywhere, Allow},
        {"write from 800 up", X86, SYS_write, {Port, Anywhere, 1}, Anywhere, Allow},
        {"dup2 onto it", X86, SYS_dup2, {Low, 1}, Anywhere, Allow},
        {"getpid", X86, SYS_getpid, {}, Anywhere, Allow},
        // The first filter refuses x32 and other architectures' calls.
        {"i386 write", I386, 4, {1}, Anywhere, Allow},
    };
    for (const Call& c : calls) EXPECT_EQ(Interpret(program, Data(c)), c.verdict) << c.what;
}

// A request is trapped only when everything holds at once: an x86-64 ioctl, a descriptor from 800
// up, one of the three requests listed, and an instruction pointer that is neither gate. The rows
// allowed below each break one of these conditions.
TEST(SeccompFilters, TheAgentsTrapCatchesTheServedRequestsAwayFromItsGate) {
    // Both gates have the low half 0x1234 and differ in the upper one (0x6f7a and 0x7e8a), so a
    // filter that compared low halves alone would take any address ending so for a gate. The rows
    // with 0x1234 itself and with moved + 8 have one half right and must still be trapped.
    const std::uint64_t gate = 0x6f7a00001234ull;
    const std::uint64_t moved = 0x7e8a00001234ull;  // the image at its second address
    // Handed to the SIGSYS handler with the signal, in the low 16 bits of the verdict; Trap below
    // expects it there unchanged.
    const std::uint32_t data = 0x77;
    seccomp_program::Instruction code[32];
    // The arguments are the array and its room, the gates that are let through, the first
    // descriptor of the range, the requests to trap and the trap's data. The requests are narrowed
    // to 32 bits, the width in which the kernel takes an ioctl request.
    const int length = seccomp_program::AgentTrap(
        code, 32, {gate, moved}, 800,
        {static_cast<std::uint32_t>(fast::PpWData), static_cast<std::uint32_t>(fast::PpRData),
         static_cast<std::uint32_t>(fast::PpRStatus)},
        data);
    // Must come before the copy below: with a length of 0 or less the program would be empty and
    // each row would fail for that reason only.
    ASSERT_GT(length, 0);
    std::vector<sock_filter> program;
    // The interpreter takes the kernel's sock_filter. BPF_JUMP merely fills its four fields, with
    // k before the two offsets, so it serves for loads and returns as well as for jumps.
    for (int i = 0; i < length; ++i)
        program.push_back(BPF_JUMP(code[i].code, code[i].k, code[i].yes, code[i].no));
    constexpr std::uint32_t Trap = SECCOMP_RET_TRAP | 0x77;
    const Call calls[] = {
        {"PPWDATA", X86, SYS_ioctl, {Port, fast::PpWData}, Anywhere, Trap},
        {"PPRDATA", X86, SYS_ioctl, {Port, fast::PpRData}, Anywhere, Trap},
        {"PPRSTATUS", X86, SYS_ioctl, {Port + 100, fast::PpRStatus}, Anywhere, Trap},
        {"PPWDATA at the gate", X86, SYS_ioctl, {Port, fast::PpWData}, gate, Allow},
        {"PPRDATA at the moved gate", X86, SYS_ioctl, {Port, fast::PpRData}, moved, Allow},
        {"PPWDATA at the moved gate's high half",
         X86,
         SYS_ioctl,
         {Port, fast::PpWData},
         moved + 8,
         Trap},
        {"PPWDATA at the gate's low half",
         X86,
         SYS_ioctl,
         {Port, fast::PpWData},
         gate & 0xFFFFFFFFu,
         Trap},
        {"PPWDATA, low descriptor", X86, SYS_ioctl, {Low, fast::PpWData}, Anywhere, Allow},
        {"PPCLAIM", X86, SYS_ioctl, {Port, PPCLAIM}, Anywhere, Allow},
        {"read", X86, SYS_read, {Port}, Anywhere, Allow},
        {"x32 ioctl", X86, X32 | 514, {Port, fast::PpWData}, Anywhere, Allow},
        {"i386 ioctl", I386, 54, {Port, fast::PpWData}, Anywhere, Allow},
        {"aarch64 ioctl", Aarch64, 29, {Port, fast::PpWData}, Anywhere, Allow},
    };
    for (const Call& c : calls) EXPECT_EQ(Interpret(program, Data(c)), c.verdict) << c.what;
}

// The builder refuses what the kernel would not take or what would jump wrong.
TEST(SeccompFilters, TheBuilderPutsInTheOffsetsOrRefuses) {
    using seccomp_program::Program;
    // Shared by the blocks, each of which builds a program of its own from the start. With 400
    // places the 302 instructions of the long-jump case fit, so its refusal can only come from the
    // distance.
    seccomp_program::Instruction code[400];
    {
        Program p(code, 400);
        const auto end = p.NewLabel();
        p.LoadNumber();
        // Program::Next() stands for falling through to the instruction after the jump; the label
        // is still unplaced here, so its offset can be known only at Finish.
        p.JumpIfEqual(1, end, Program::Next());
        p.Return(SECCOMP_RET_ALLOW);
        p.Place(end);
        p.Return(SECCOMP_RET_KILL_PROCESS);
        ASSERT_EQ(p.Finish(), 4);
        // The jump is instruction 1 and the label is at 3. Counted from instruction 2 that is an
        // offset of 1, which skips the allowing return, and falling through is 0.
        EXPECT_EQ(code[1].yes, 1);
        EXPECT_EQ(code[1].no, 0);
    }
    {
        Program p(code, 400);
        const auto never = p.NewLabel();
        p.LoadNumber();
        // Finish has no position to calculate an offset from, so it must give -1 and no length.
        p.JumpIfEqual(1, never, Program::Next());
        p.Return(SECCOMP_RET_ALLOW);
        EXPECT_EQ(p.Finish(), -1) << "a label never placed";
    }
    {
        Program p(code, 400);
        const auto far = p.NewLabel();
        p.JumpIfEqual(1, far, Program::Next());
        // The jump is instruction 0, the loads are 1 to 300 and the label is at 301, a distance of
        // 300. Cut to the 8 bits of a conditional offset it would become 44 and land among the
        // loads.
        for (int i = 0; i < 300; ++i) p.LoadNumber();
        p.Place(far);
        p.Return(SECCOMP_RET_ALLOW);
        EXPECT_EQ(p.Finish(), -1) << "a conditional jump beyond 255";
    }
    {
        // Room for two instructions only; the third call must turn the result into -1 and not into
        // a shortened program, which would lack its return.
        Program p(code, 2);
        p.LoadNumber();
        p.LoadNumber();
        p.Return(SECCOMP_RET_ALLOW);
        EXPECT_EQ(p.Finish(), -1) << "more than the room given";
    }
}

}  // namespace
