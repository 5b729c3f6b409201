// The agent's handlers (agent/) in a process of their own, beside the bare cost they
// cannot go below, measured in the same run:
// - bare_fault: a SIGSEGV handler of the program's that skips a faulting `out dx, al`, the
//   fault and resume alone;
// - agent_out, agent_in: outb and inb carried out by the agent through a board channel that a
//   thread of this process consumes (spinning a moment before it sleeps, as the board does);
// - agent_ppwdata: ioctl PPWDATA trapped by seccomp (SIGSYS) and served by the agent;
// and the ratios of the agent's outb and inb to the bare fault.
//
// Run: trainer_bench --benchmark_filter=AgentFault

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "fast_library/fast_ports.h"
#include "sim_board/board_channel.h"
#include "supervisor/agent_loader.h"

namespace {

namespace ag = agent;
namespace channel = sim::channel;
using Clock = std::chrono::steady_clock;

struct NullBoard {
    std::uint8_t last = 0;
    void Out(std::uint16_t, std::uint8_t value) { last = value; }
    std::uint8_t In(std::uint16_t) { return last; }
};

void SkipOut(int, siginfo_t*, void* context) {
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP] += 1;  // out dx, al
}

void OutDx(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %%al, %%dx" : : "a"(value), "d"(port) : "memory");
}
std::uint8_t InDx(std::uint16_t port) {
    std::uint8_t al = 0;
    asm volatile("inb %%dx, %%al" : "=a"(al) : "d"(port) : "memory");
    return al;
}

// Operations a second of `op`, run for about a quarter of a second.
template <typename Op>
double Rate(Op op) {
    const auto start = Clock::now();
    long done = 0;
    while (Clock::now() - start < std::chrono::milliseconds(250)) {
        for (int i = 0; i < 1000; ++i) op();
        done += 1000;
    }
    return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

struct Rates {
    double bare = 0;
    double out = 0;
    double in = 0;
    double ppwdata = 0;
};

void BM_AgentFaultRates(benchmark::State& state) {
    const int stateFd = static_cast<int>(::syscall(SYS_memfd_create, "state", MFD_CLOEXEC));
    const int ringFd = static_cast<int>(::syscall(SYS_memfd_create, "channel", MFD_CLOEXEC));
    if (::ftruncate(stateFd, fast::StateBytes) != 0 ||
        ::ftruncate(ringFd, channel::ChannelBytes) != 0) {
        state.SkipWithError("no memfd");
        return;
    }
    auto* shared = static_cast<fast::State*>(
        ::mmap(nullptr, fast::StateBytes, PROT_READ | PROT_WRITE, MAP_SHARED, stateFd, 0));
    auto* ring = static_cast<channel::Channel*>(
        ::mmap(nullptr, channel::ChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, ringFd, 0));
    shared->magic = fast::Magic;
    shared->version = fast::Version;
    shared->supervisor = ::getpid();
    for (fast::File& f : shared->files) f.own = -1;
    int file[2];
    if (::pipe2(file, O_CLOEXEC) != 0) return;
    shared->files[0].device = 0;
    shared->files[0].base = 0x378;
    shared->files[0].claimed = 1;
    shared->files[0].own = file[0];
    channel::Initialise(*ring);
    std::thread board([ring] {
        NullBoard null;
        while (ring->closed.load() == 0) {
            if (channel::Consume(*ring, null, 4096) != 0) continue;
            const auto idle = Clock::now();
            while (!channel::Ready(*ring) && Clock::now() - idle < std::chrono::microseconds(100))
                channel::Pause();
            if (!channel::Ready(*ring)) channel::Sleep(*ring);
        }
    });
    Rates sum;
    for (auto _ : state) {
        int report[2];
        if (::pipe(report) != 0) break;
        const auto t0 = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            Rates r;
            struct sigaction skip {};
            skip.sa_sigaction = SkipOut;
            skip.sa_flags = SA_SIGINFO;
            ::sigaction(SIGSEGV, &skip, nullptr);
            r.bare = Rate([] { OutDx(0x378, 1); });
            const ag::KernelSigaction standard{0, 0, 0, 0};
            ::syscall(SYS_rt_sigaction, SIGSEGV, &standard, nullptr, 8);
            if (ag::LoadHere(::dup(stateFd), ::dup(ringFd), ag::TrapIoctls) == 0) {
                std::uint8_t v = 0;
                r.out = Rate([&v] { OutDx(0x378, ++v); });
                r.in = Rate([] { (void)InDx(0x379); });
                ::dup2(file[0], 900);
                r.ppwdata = Rate([&v] { ::ioctl(900, PPWDATA, &v); });
            }
            if (::write(report[1], &r, sizeof r) != sizeof r) ::_exit(1);
            ::_exit(0);
        }
        // The child's grant, in threads[] as the supervisor keeps it (its tid is its pid).
        fast::Thread& t = shared->threads[static_cast<unsigned>(pid) & (fast::Threads - 1)];
        t.low[0x378 / 64] = 0xFFull << (0x378 % 64);
        t.tid = pid;
        ::close(report[1]);
        Rates r;
        const bool told = ::read(report[0], &r, sizeof r) == sizeof r;
        ::close(report[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        t.tid = 0;
        t.low[0x378 / 64] = 0;
        if (!told || r.out == 0) {
            state.SkipWithError("the child failed");
            break;
        }
        sum.bare += r.bare;
        sum.out += r.out;
        sum.in += r.in;
        sum.ppwdata += r.ppwdata;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    channel::Close(*ring);
    board.join();
    const double runs = static_cast<double>(state.iterations());
    state.counters["bare_fault/s"] = sum.bare / runs;
    state.counters["agent_out/s"] = sum.out / runs;
    state.counters["agent_in/s"] = sum.in / runs;
    state.counters["agent_ppwdata/s"] = sum.ppwdata / runs;
    state.counters["out_cost_x_bare"] = sum.out > 0 ? sum.bare / sum.out : 0;
    state.counters["in_cost_x_bare"] = sum.in > 0 ? sum.bare / sum.in : 0;
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
    ::close(file[0]);
    ::close(file[1]);
    ::munmap(shared, fast::StateBytes);
    ::munmap(ring, channel::ChannelBytes);
    ::close(stateFd);
    ::close(ringFd);
}
BENCHMARK(BM_AgentFaultRates)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
