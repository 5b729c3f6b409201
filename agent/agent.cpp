// The agent (see agent/agent_image.h): freestanding code mapped into a program at a
// fixed address, with no C library, no exceptions and no thread-local storage; every system call
// is its own (through one `syscall` instruction, the gate, that the seccomp filter recognises).
//
// - Init maps the supervisor's State (read-only) and the board's channel, and puts its handlers
//   first in line for SIGSEGV and SIGSYS (and, with TrapIoctls, installs the trap); what the
//   program had set for them is kept in the data area as the program's own disposition.
// - SIGSEGV: a faulting in or out instruction (si_code SI_KERNEL) that the thread's grant
//   permits is decoded (agent/port_instruction.h) and carried out through the channel; the
//   registers and the instruction pointer are updated in the signal's context, and the
//   program goes on. Every other fault goes to the program's own disposition: its handler is
//   called as the kernel would call it, and the default ends the program with SIGSEGV as the
//   fault would have (the instruction runs again with the default in place).
// - SIGSYS: the seccomp trap of an ioctl PPWDATA, PPRDATA or PPRSTATUS on a descriptor from 800
//   up. On a claimed port file (found by the supervisor's lock on it, else with kcmp against
//   the supervisor's descriptors) it is one register access through the channel; anything else
//   is made as the real call from the gate, which the filter lets reach the supervisor as
//   before. A SIGSYS that is not the agent's trap is the program's own.
// - A port from 0x400 up is asked of the supervisor (AskRequest), and a channel found closed is
//   told to it once (fast::GoneRequest).
//
// The handlers are reentrant: a handler of the program that interrupts one of them and does port
// I/O itself is served in turn (the channel's slots are taken with one compare-and-swap, and
// SIGSEGV is not deferred while the agent's handler runs).

#include <stddef.h>
#include <stdint.h>

#include "agent/agent_image.h"
#include "agent/port_instruction.h"
#include "agent/raw_syscalls.h"
#include "agent/seccomp_program.h"
#include "fast_library/fast_client.h"
#include "fast_library/fast_ports.h"
#include "fast_library/port_faults_here.h"
#include "fast_library/self_memory.h"
#include "sim_board/board_channel.h"

namespace ag = agent;
namespace channel = sim::channel;

// Every symbol here is the image's own: reached without a global offset table.
#pragma GCC visibility push(hidden)

extern "C" {
long agent_syscall(long nr, long a, long b, long c, long d, long e, long f);
void agent_restorer();
long agent_init(long stateFd, long channelFd, long flags);
extern char agent_gate_after[];
extern char agent_idle[];
ag::Data agent_data;
alignas(16) char agent_stack[16384];

// The compiler may make these calls for copies of structures.
void* memcpy(void* to, const void* from, size_t n) {
    auto* t = static_cast<unsigned char*>(to);
    const auto* f = static_cast<const unsigned char*>(from);
    for (size_t i = 0; i < n; ++i) t[i] = f[i];
    return to;
}
void* memset(void* to, int value, size_t n) {
    auto* t = static_cast<unsigned char*>(to);
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<unsigned char>(value);
    return to;
}
}

// The header, the gate, the restorer and the idle trap.
asm(R"(
    .section .agent_header,"a"
    .long 0x54424147, 1
    .quad __agent_base, __agent_text_bytes, __agent_total_bytes
    .quad agent_init, agent_gate_after, agent_data, agent_idle, agent_stack + 16384

    .text
    .hidden agent_syscall, agent_gate_after, agent_restorer, agent_idle
    .globl agent_syscall
    .type agent_syscall, @function
agent_syscall:
    mov %rdi, %rax
    mov %rsi, %rdi
    mov %rdx, %rsi
    mov %rcx, %rdx
    mov %r8, %r10
    mov %r9, %r8
    mov 8(%rsp), %r9
    syscall
    .globl agent_gate_after
agent_gate_after:
    ret

    .globl agent_restorer
    .type agent_restorer, @function
agent_restorer:
    mov $15, %eax  # rt_sigreturn
    syscall
    hlt

    .globl agent_idle
agent_idle:
    int3
    hlt
)");

// The restorer's number, written out in the assembly above.
static_assert(raw::nr::rt_sigreturn == 15);

namespace {

// ---- the kernel's structures (x86-64) ----

using raw::Mcontext;
using raw::Siginfo;
using raw::Ucontext;

long Sys(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
    return agent_syscall(nr, a, b, c, d, e, f);
}

constexpr uint64_t Bit(int signal) {
    return uint64_t{1} << (signal - 1);
}

// The agent's system calls for fast::here: every one from the gate.
struct Gate {
    static long Call(long nr, long a, long b, long c, long d, long e, long f) {
        return agent_syscall(nr, a, b, c, d, e, f);
    }
    static int Self() { return static_cast<int>(agent_syscall(raw::nr::getpid, 0, 0, 0, 0, 0, 0)); }
};

const fast::State* StateOf() {
    return reinterpret_cast<const fast::State*>(agent_data.state);
}
channel::Channel* ChannelOf() {
    return reinterpret_cast<channel::Channel*>(agent_data.channel);
}

// ---- the program's own disposition ----

using Plain = void (*)(int);
using WithInfo = void (*)(int, Siginfo*, void*);

// Whether a SIGSYS is the kernel's, from a seccomp trap of the call that the context was
// stopped at: the kernel puts the call's number back in rax and names the address after its
// syscall instruction. A SIGSYS that a program sends itself (rt_sigqueueinfo may forge any
// si_code to its own process) interrupts it elsewhere.
bool TrapOfThisCall(const Siginfo* info, const Ucontext* uc) {
    if (info->code != raw::si::sys_seccomp || info->sys.arch != raw::audit_arch_x86_64)
        return false;
    const Mcontext& m = uc->mc;
    if (m.rip != info->sys.callAddress || m.rax != static_cast<uint64_t>(info->sys.syscall) ||
        m.rip < 2)
        return false;
    // The syscall instruction was fetched from just before rip: read directly where it lies on
    // rip's page, through the kernel where it may lie on the page before.
    uint8_t before[2] = {};
    if (m.rip % 4096 >= 2) {
        memcpy(before, reinterpret_cast<const void*>(m.rip - 2), 2);
    } else if (!fast::here::ReadSelf<Gate>(m.rip - 2, before, 2)) {
        return false;
    }
    return before[0] == 0x0F && before[1] == 0x05;
}

// The signals that the agent serves are never blocked (see supervisor/agent_calls.cpp).
constexpr uint64_t Served = Bit(raw::sig::segv) | Bit(raw::sig::sys);

// Hands the signal to what the program set for it, as the kernel would have.
void Deliver(int signal, int index, Siginfo* info, Ucontext* uc) {
    ag::KernelSigaction program = agent_data.program[index];
    if (program.handler <= raw::sig::ign) {
        // Made by the processor or the kernel, not sent: a fault, made again below, or a
        // seccomp trap, which the kernel delivers even where the program ignores SIGSYS.
        const bool fault = signal == raw::sig::sys ? TrapOfThisCall(info, uc) : info->code > 0;
        if (program.handler == raw::sig::ign && !fault) return;  // ignored
        // The default (and an ignored fault, which the kernel does not ignore): the signal's
        // own disposition takes over, and the fault, made again, or the signal, sent again,
        // ends the program as it would have.
        ag::KernelSigaction standard{0, 0, 0, 0};
        Sys(raw::nr::rt_sigaction, signal, reinterpret_cast<long>(&standard), 0,
            raw::sig::set_size);
        uc->sigmask &= ~Bit(signal);
        // A trap skipped its call, so nothing would make it again: it is sent again, as any
        // signal that was sent.
        if (!fault || signal == raw::sig::sys)
            Sys(raw::nr::tgkill, Sys(raw::nr::getpid), Sys(raw::nr::gettid), signal);
        return;
    }
    if (program.flags & raw::sa::resethand) agent_data.program[index].handler = 0;
    // The mask the program's handler runs with: the interrupted code's, its sa_mask, and the
    // signal itself unless SA_NODEFER.
    uint64_t mask = uc->sigmask | program.mask;
    if (!(program.flags & raw::sa::nodefer)) mask |= Bit(signal);
    mask &= ~Served;
    uint64_t saved = 0;
    Sys(raw::nr::rt_sigprocmask, raw::sig::setmask, reinterpret_cast<long>(&mask),
        reinterpret_cast<long>(&saved), raw::sig::set_size);
    if (program.flags & raw::sa::siginfo) {
        reinterpret_cast<WithInfo>(program.handler)(signal, info, uc);
    } else {
        reinterpret_cast<Plain>(program.handler)(signal);
    }
    Sys(raw::nr::rt_sigprocmask, raw::sig::setmask, reinterpret_cast<long>(&saved), 0,
        raw::sig::set_size);
}

// ---- the agent's own failures ----

// A handler that cannot serve says why, once a process, before the program goes on as if the
// agent were not there (and dies of the fault it made, mostly): the failure and this file's
// line go in the data area, and the supervisor, asked, reads them there and says so.
void Failed(ag::Failure failure, int line) {
    int32_t none = 0;
    if (!__atomic_compare_exchange_n(&agent_data.failure, &none, failure, false, __ATOMIC_RELAXED,
                                     __ATOMIC_RELAXED))
        return;
    agent_data.failureLine = line;
    Sys(raw::nr::ioctl, -1, static_cast<long>(ag::FailedRequest), 0);
}

// The State and the channel to serve with; nullptr after saying why not.
const fast::State* ViewToServe(channel::Channel*& board, int line) {
    const fast::State* state = StateOf();
    board = ChannelOf();
    if (state == nullptr) {
        Failed(ag::NoView, line);
        return nullptr;
    }
    if (state->magic != fast::Magic) {
        Failed(ag::ForeignView, line);
        return nullptr;
    }
    if (board == nullptr) {
        Failed(ag::NoBoard, line);
        return nullptr;
    }
    return state;
}

// ---- in and out ----

// After an access: a closed channel (the board has gone) is told to the supervisor, once.
void TellIfGone(const channel::Channel& board) {
    fast::TellIfGone<Gate>(board, agent_data.toldGone);
}

// Whether the fault was a permitted port instruction, now carried out (or carried out in part,
// for a rep form that goes on when the instruction faults again).
bool CarryOut(Ucontext* uc) {
    channel::Channel* board = nullptr;
    const fast::State* state = ViewToServe(board, __LINE__);
    if (state == nullptr || !fast::here::CarryOut<Gate>(*state, *board, uc->mc)) return false;
    TellIfGone(*board);
    __atomic_fetch_add(&agent_data.faults, 1, __ATOMIC_RELAXED);
    return true;
}

void OnSegv(int signal, Siginfo* info, void* context) {
    auto* uc = static_cast<Ucontext*>(context);
    if (info->code == raw::si::kernel && CarryOut(uc)) return;
    Deliver(signal, ag::SegvIndex, info, uc);
}

// ---- the ppdev ioctls ----

// The agent's memory for fast::Serve: one hint for every descriptor (a program mostly has one
// port file), and the argument reached through the kernel every time (a handler sees no mapping
// change, so no page is known good).
struct AgentMemory {
    int Self() const { return Gate::Self(); }
    int Hint(int) const { return __atomic_load_n(&agent_data.fileHint, __ATOMIC_RELAXED); }
    void Found(int, int index) {
        if (index >= 0) __atomic_store_n(&agent_data.fileHint, index, __ATOMIC_RELAXED);
    }
    bool CopyIn(uint64_t from, uint8_t& byte) const {
        return fast::here::ReadSelf<Gate>(from, &byte, 1);
    }
    bool CopyOut(uint64_t to, uint8_t byte) const {
        return fast::here::WriteSelf<Gate>(to, &byte, 1);
    }
};

// Whether the trapped call was one served here; its result in rax then.
bool Serve(Ucontext* uc) {
    channel::Channel* board = nullptr;
    const fast::State* state = ViewToServe(board, __LINE__);
    if (state == nullptr) return false;
    Mcontext& m = uc->mc;
    AgentMemory memory;
    int result = 0;
    if (!fast::Serve(*state, *board, memory, static_cast<int>(m.rdi), static_cast<uint32_t>(m.rsi),
                     m.rdx, result))
        return false;
    if (result == 0) {
        TellIfGone(*board);
        __atomic_fetch_add(&agent_data.ioctls, 1, __ATOMIC_RELAXED);
    }
    m.rax = static_cast<uint64_t>(static_cast<long>(result));
    return true;
}

void OnSys(int signal, Siginfo* info, void* context) {
    auto* uc = static_cast<Ucontext*>(context);
    // The agent's trap traps ioctl alone; any other SIGSYS, one forged to look like the trap's
    // among them, is the program's.
    if (info->error != static_cast<int>(ag::TrapData) || info->sys.syscall != raw::nr::ioctl ||
        !TrapOfThisCall(info, uc)) {
        Deliver(signal, ag::SysIndex, info, uc);
        return;
    }
    if (Serve(uc)) return;
    Mcontext& m = uc->mc;
    // Anything else is the real call, from the gate, which the trap lets through.
    m.rax = static_cast<uint64_t>(Sys(info->sys.syscall, static_cast<long>(m.rdi),
                                      static_cast<long>(m.rsi), static_cast<long>(m.rdx),
                                      static_cast<long>(m.r10), static_cast<long>(m.r8),
                                      static_cast<long>(m.r9)));
}

// ---- the trap ----

// ioctl PPWDATA, PPRDATA and PPRSTATUS on a descriptor from 800 up, made anywhere but at the gate,
// give SIGSYS; everything else goes on to the filter installed before.
long InstallTrap() {
    // The gate at either of the agent's addresses: an image of this one placed at the other
    // has it there (both lie on a 4 GiB boundary, so the low half is the same).
    const uint64_t gate = reinterpret_cast<uint64_t>(agent_gate_after);
    const uint64_t low = gate & 0xFFFFFFFFu;
    seccomp_program::Instruction p[32];
    const int length = seccomp_program::AgentTrap(
        p, 32, {ag::Bases[0] | low, ag::Bases[1] | low}, 800,
        {static_cast<uint32_t>(fast::PpWData), static_cast<uint32_t>(fast::PpRData),
         static_cast<uint32_t>(fast::PpRStatus)},
        ag::TrapData);
    if (length < 0) return -raw::err::inval;
    raw::SockFprog program{static_cast<uint16_t>(length), {0, 0, 0}, p};
    const long rc = Sys(raw::nr::prctl, raw::pr::set_no_new_privs, 1, 0, 0, 0);
    if (rc != 0) return rc;
    return Sys(raw::nr::seccomp, raw::seccomp::set_mode_filter, raw::seccomp::filter_flag_tsync,
               reinterpret_cast<long>(&program));
}

long SetHandler(int signal, int index, WithInfo handler) {
    ag::KernelSigaction ours{reinterpret_cast<uint64_t>(handler),
                             raw::sa::siginfo | raw::sa::onstack | raw::sa::nodefer |
                                 raw::sa::restart | raw::sa::restorer,
                             reinterpret_cast<uint64_t>(&agent_restorer), 0};
    ag::KernelSigaction before{0, 0, 0, 0};
    const long rc = Sys(raw::nr::rt_sigaction, signal, reinterpret_cast<long>(&ours),
                        reinterpret_cast<long>(&before), raw::sig::set_size);
    if (rc != 0) return rc;
    // A handler of the agent's own (an image mapped again after fork) is no program's.
    if (before.handler != reinterpret_cast<uint64_t>(handler)) agent_data.program[index] = before;
    return 0;
}

}  // namespace

// Maps the State and the channel from the two descriptors (closed afterwards) and sets the
// handlers. 0, or a negative failure (after which the supervisor keeps the process traced).
extern "C" long agent_init(long stateFd, long channelFd, long flags) {
    if (agent_data.ready != 0) return 0;
    void* state = fast::here::Map<Gate>(stateFd, fast::StateBytes, raw::prot::read);
    void* board =
        fast::here::Map<Gate>(channelFd, channel::ChannelBytes, raw::prot::read | raw::prot::write);
    Sys(raw::nr::close, stateFd);
    Sys(raw::nr::close, channelFd);
    if (state == nullptr || static_cast<const fast::State*>(state)->magic != fast::Magic)
        return ag::NoState;
    if (board == nullptr || !channel::Valid(*static_cast<channel::Channel*>(board)))
        return ag::NoChannel;
    // Where Yama lets a process trace only its descendants, the supervisor (no ancestor) may
    // still seize this process at its clone, fork and execve and read its memory (the relation
    // is the process's, kept across execve; EINVAL without Yama).
    Sys(raw::nr::prctl, raw::pr::set_ptracer, static_cast<const fast::State*>(state)->supervisor);
    agent_data.magic = ag::Magic;
    agent_data.state = reinterpret_cast<uint64_t>(state);
    agent_data.channel = reinterpret_cast<uint64_t>(board);
    agent_data.fileHint = -1;
    // SIGSYS in every image: a trap installed in an image before this one (filters outlive
    // execve) still traps this one's requests.
    long rc = SetHandler(raw::sig::segv, ag::SegvIndex, &OnSegv);
    if (rc == 0) rc = SetHandler(raw::sig::sys, ag::SysIndex, &OnSys);
    if (rc == 0 && (flags & ag::TrapIoctls)) rc = InstallTrap();
    if (rc != 0) return rc;
    agent_data.ready = 1;
    return 0;
}

#pragma GCC visibility pop
