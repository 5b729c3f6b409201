// libtrainer-board-fast.so: preloaded by trainer-board-run into the dynamically linked programs it
// runs, it carries out PPWDATA, PPRDATA and PPRSTATUS on a claimed /dev/parportN in the program
// itself, through the board's channel, at the pace of memory (fast_library/fast_client.h). Every
// other ioctl, and each of those three that it cannot decide, is the system call as before,
// answered by the supervisor. A static program never loads it; a program that clears its
// environment runs its children without it; both take the supervisor's way for everything.
//
// munmap, mprotect and mremap pass through it too, so that a page an argument was found in
// without a fault is looked at afresh once a mapping has changed (a bad pointer gets EFAULT,
// never a crash).
//
// Nothing runs at load: the supervisor is asked for the shared view (the Hello ioctl) at the
// first of those requests on a descriptor of its range, and a process that never makes one never
// asks. No exceptions, no allocation, errno untouched but where a call fails.

#include <signal.h>
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "agent/agent_image.h"
#include "agent/raw_syscalls.h"
#include "fast_library/fast_client.h"
#include "fast_library/port_faults_here.h"

extern "C" int __sigaction(int signal, const struct sigaction* act, struct sigaction* old);

namespace {

using namespace fast;

enum Phase : int { NotAsked, Asking, Ready, Absent };

Client client;
std::atomic<int> phase{NotAsked};
// A page that a forked child finds zeroed (MADV_WIPEONFORK), holding this process's id for kcmp:
// a child, however it was made, looks its own id up once. Without it the id is asked each time.
std::atomic<int>* selfPage = nullptr;

long Syscall(long nr, long a, long b, long c) {
    return sim::channel::RawSyscall6(nr, a, b, c, 0, 0, 0);
}

int Self() {
    if (selfPage == nullptr) return static_cast<int>(Syscall(raw::nr::getpid, 0, 0, 0));
    int self = selfPage->load(std::memory_order_relaxed);
    if (self == 0) {
        self = static_cast<int>(Syscall(raw::nr::getpid, 0, 0, 0));
        selfPage->store(self, std::memory_order_relaxed);
    }
    return self;
}

// The library's system calls, for fast_library/self_memory.h and fast_client.h.
struct Calls {
    static long Call(long nr, long a, long b, long c, long d, long e, long f) {
        return sim::channel::RawSyscall6(nr, a, b, c, d, e, f);
    }
    static int Self() { return ::Self(); }
};

// Asks the supervisor for the shared view and the channel, maps them and closes both
// descriptors. Under a supervisor without them (or none at all) nothing is mapped, for good.
bool AskForTheView() {
    fast::Hello hello{-1, -1};
    if (Syscall(raw::nr::ioctl, -1, static_cast<long>(HelloRequest),
                reinterpret_cast<long>(&hello)) != 0)
        return false;
    const State* state =
        static_cast<const State*>(here::Map<Calls>(hello.state, StateBytes, PROT_READ));
    auto* channel = static_cast<sim::channel::Channel*>(
        here::Map<Calls>(hello.channel, sim::channel::ChannelBytes, PROT_READ | PROT_WRITE));
    Syscall(raw::nr::close, hello.state, 0, 0);
    Syscall(raw::nr::close, hello.channel, 0, 0);
    if (state == nullptr || channel == nullptr || state->magic != Magic ||
        state->version != Version || !sim::channel::Valid(*channel)) {
        if (state != nullptr)
            Syscall(raw::nr::munmap, reinterpret_cast<long>(state), StateBytes, 0);
        if (channel != nullptr)
            Syscall(raw::nr::munmap, reinterpret_cast<long>(channel),
                    static_cast<long>(sim::channel::ChannelBytes), 0);
        return false;
    }
    const long page = sim::channel::RawSyscall6(raw::nr::mmap, 0, 4096, PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page > 0 || page < -4095) {
        if (Syscall(raw::nr::madvise, page, 4096, MADV_WIPEONFORK) == 0) {
            selfPage = reinterpret_cast<std::atomic<int>*>(page);
        } else {
            Syscall(raw::nr::munmap, page, 4096, 0);
        }
    }
    client.state = state;
    client.channel = channel;
    return true;
}

// Whether the shared view is there to use; the first caller asks for it, and any other thread
// meanwhile takes the system call.
bool Prepared() {
    int seen = phase.load(std::memory_order_acquire);
    if (seen == Ready) return true;
    if (seen != NotAsked || !phase.compare_exchange_strong(seen, Asking)) return false;
    const bool ready = AskForTheView();
    phase.store(ready ? Ready : Absent, std::memory_order_release);
    return ready;
}

// A mapping that changes may take a page known good away: the next argument there is looked at
// afresh. (An unmapping that the C library makes inside, as free() does, is not seen here.)
void Forget() {
    client.readable.store(0, std::memory_order_relaxed);
    client.writable.store(0, std::memory_order_relaxed);
}

long Result(long rc) {
    if (rc < 0 && rc > -4096) {
        errno = static_cast<int>(-rc);
        return -1;
    }
    return rc;
}

// ---- in and out where the agent is not there ----
//
// A program that another program traces inside trainer-board-run (strace -f, a debugger) cannot
// be given the agent, which only the supervisor, as its tracer, can put in. Once such a process
// has been granted ports (its ioperm or iopl, which this library passes through), the library
// carries out its faulting in and out instructions itself, as the agent would: a SIGSEGV
// handler of its own, first in line, decodes the instruction (agent/port_instruction.h) and
// carries it out through the channel; any other fault goes to the program's own disposition.
// The program's sigaction() of SIGSEGV is kept as its own, so the handler stays first.

enum FaultPhase : int { NotLooked, Serving, NotServing };
std::atomic<int> faultPhase{NotLooked};
struct sigaction programs {};  // the program's own SIGSEGV disposition, while Serving

// The kernel's registers in the signal's context by the names the decoder uses.
struct Named {
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15, rdi, rsi, rbp, rbx, rdx, rax, rcx, rsp, rip,
        eflags;
};
static_assert(REG_R8 == 0 && REG_RDI == 8 && REG_RDX == 12 && REG_RAX == 13 && REG_RCX == 14 &&
              REG_RIP == 16 && REG_EFL == 17);

// Whether the fault was a permitted port instruction, now carried out.
bool CarryOut(ucontext_t* uc) {
    if (client.state == nullptr || client.channel == nullptr) return false;
    Named m{};
    static_assert(sizeof m <= sizeof uc->uc_mcontext.gregs);
    std::memcpy(&m, uc->uc_mcontext.gregs, sizeof m);
    const bool done = here::CarryOut<Calls>(*client.state, *client.channel, m);
    std::memcpy(uc->uc_mcontext.gregs, &m, sizeof m);
    if (done) TellIfGone<Calls>(*client.channel, client.toldGone);
    return done;
}

void OnFault(int signal, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    if (info->si_code == SI_KERNEL && CarryOut(uc)) return;
    const struct sigaction own = programs;
    if ((own.sa_flags & SA_SIGINFO) != 0 && own.sa_sigaction != nullptr) {
        own.sa_sigaction(signal, info, context);
        return;
    }
    if (own.sa_handler != SIG_DFL && own.sa_handler != SIG_IGN) {
        own.sa_handler(signal);
        return;
    }
    // The default (and an ignored fault, which the kernel does not ignore): put back, and the
    // fault made again, or the signal sent again, ends the program as it would have.
    const bool fault = info->si_code > 0;
    if (own.sa_handler == SIG_IGN && !fault) return;
    faultPhase.store(NotServing, std::memory_order_relaxed);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    __sigaction(SIGSEGV, &standard, nullptr);
    sigdelset(&uc->uc_sigmask, SIGSEGV);
    if (!fault)
        Syscall(raw::nr::tgkill, Syscall(raw::nr::getpid, 0, 0, 0),
                Syscall(raw::nr::gettid, 0, 0, 0), SIGSEGV);
}

// Whether the agent is in this process: its header at either of its addresses.
bool AgentThere() {
    for (const std::uint64_t base : agent::Bases) {
        std::uint32_t magic = 0;
        if (here::ReadSelf<Calls>(base, &magic, sizeof magic) && magic == agent::Magic) return true;
    }
    return false;
}

// After a grant: the library serves the process's faults where the agent is not there.
void ServeFaultsHere() {
    int seen = NotLooked;
    if (faultPhase.load(std::memory_order_relaxed) != NotLooked ||
        !faultPhase.compare_exchange_strong(seen, NotServing))
        return;
    if (AgentThere() || !Prepared()) return;
    struct sigaction ours {};
    ours.sa_sigaction = OnFault;
    ours.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    if (__sigaction(SIGSEGV, &ours, &programs) == 0)
        faultPhase.store(Serving, std::memory_order_release);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ioperm(unsigned long from,
                                                             unsigned long count, int on) {
    const long rc = Syscall(raw::nr::ioperm, static_cast<long>(from), static_cast<long>(count), on);
    if (rc == 0 && on != 0) ServeFaultsHere();
    return static_cast<int>(Result(rc));
}

extern "C" __attribute__((visibility("default"))) int iopl(int level) {
    const long rc = Syscall(raw::nr::iopl, level, 0, 0);
    if (rc == 0 && level == 3) ServeFaultsHere();
    return static_cast<int>(Result(rc));
}

// While the library serves the faults, the program's SIGSEGV disposition is its own, kept here.
extern "C" __attribute__((visibility("default"))) int sigaction(int signal,
                                                                const struct sigaction* act,
                                                                struct sigaction* old) {
    if (signal != SIGSEGV || faultPhase.load(std::memory_order_acquire) != Serving)
        return __sigaction(signal, act, old);
    const struct sigaction before = programs;
    if (act != nullptr) programs = *act;
    if (old != nullptr) *old = before;
    return 0;
}

extern "C" __attribute__((visibility("default"))) int munmap(void* at, std::size_t bytes) {
    Forget();
    return static_cast<int>(
        Result(Syscall(raw::nr::munmap, reinterpret_cast<long>(at), static_cast<long>(bytes), 0)));
}

extern "C" __attribute__((visibility("default"))) int mprotect(void* at, std::size_t bytes,
                                                               int protection) {
    Forget();
    return static_cast<int>(Result(Syscall(raw::nr::mprotect, reinterpret_cast<long>(at),
                                           static_cast<long>(bytes), protection)));
}

extern "C" __attribute__((visibility("default"))) void* mremap(void* at, std::size_t bytes,
                                                               std::size_t size, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    void* to = (flags & MREMAP_FIXED) != 0 ? va_arg(rest, void*) : nullptr;
    va_end(rest);
    Forget();
    const long rc = sim::channel::RawSyscall6(raw::nr::mremap, reinterpret_cast<long>(at),
                                              static_cast<long>(bytes), static_cast<long>(size),
                                              flags, reinterpret_cast<long>(to), 0);
    return Result(rc) == -1 ? MAP_FAILED : reinterpret_cast<void*>(rc);
}

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list rest;
    va_start(rest, request);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    // The kernel takes the request's low 32 bits (a caller may have sign-extended an int).
    const unsigned long r = static_cast<unsigned int>(request);
    if (fd >= FirstServed && (r == PpWData || r == PpRData || r == PpRStatus) && Prepared()) {
        int result = 0;
        if (Serve<Calls>(client, fd, r, argument, result)) {
            if (result == 0) return 0;
            errno = -result;
            return -1;
        }
    }
    return static_cast<int>(Result(
        Syscall(raw::nr::ioctl, fd, static_cast<long>(request), reinterpret_cast<long>(argument))));
}
