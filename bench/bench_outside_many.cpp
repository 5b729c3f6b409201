// Many outside programs on one board: N = 1, 2, 4, 8 and 16 programs, each under its own
// trainer-board-run (its own connection and channel), writing LPT1's data register as fast as
// they can for half a second, all from the same moment, dynamically linked (PPWDATA, served in
// the program by libtrainer-board-fast.so) and statically linked (outb, each a fault the
// supervisor carries out). Beside them, in the same run:
// - one program alone, the same way;
// - the board server's own capacity: one thread carrying out 16 rings filled beforehand under
//   the board's lock, in batches, with a write observer, as the server does;
// - the machine's scaling of a bare loop: N copies of outside_rate's bare fault loop at once
//   against one alone.
// Counters: total/s, the programs' total; fair, the slowest program over the mean (at least
// 0.5 is the goal), beside bare_fair, the same of the N bare loops (what the machine's scheduler
// gives N busy processes); goal/s, 0.8 of the lower of the capacity and one program's rate times
// the bare loop's scaling; vs_goal, total over goal/s (at least 1 is the goal); late, programs that
// began after the common start (their own window is used for their rate).
//
// Run: trainer_bench --benchmark_filter=ManyOutside

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch_folder.h"
#include "bench/start_program.h"
#include "sim_board/board_channel.h"
#include "sim_board/board_server.h"
#include "sim_board/sim_board.h"

namespace {

double MonotonicNow() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Waits for the programs; each one's output, empty where it failed.
std::vector<std::string> Collect(const std::vector<pid_t>& pids, const std::vector<int>& outputs) {
    std::vector<std::string> texts(pids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) {
        char buffer[256];
        for (ssize_t n; (n = ::read(outputs[i], buffer, sizeof buffer)) > 0;)
            texts[i].append(buffer, static_cast<std::size_t>(n));
        ::close(outputs[i]);
        int status = 0;
        ::waitpid(pids[i], &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) texts[i].clear();
    }
    return texts;
}

struct Flood {
    std::vector<double> rates;  // each program's writes a second
    int late = 0;
    bool failed = false;
};

// N programs under trainer-board-run, all writing for `seconds` from one moment.
Flood RunFlood(const std::string& runtime, const char* program, const char* how, int n,
               double seconds) {
    // Time enough for every trainer-board-run to start its program before the common start.
    const double start = MonotonicNow() + 0.3 + 0.03 * n;
    std::vector<pid_t> pids;
    std::vector<int> outputs;
    char startText[64];
    std::snprintf(startText, sizeof startText, "%.6f", start);
    for (int i = 0; i < n; ++i) {
        int output = -1;
        const pid_t pid = bench_support::StartProgram(
            {TRAINER_BOARD_RUN, program, "flood", how, startText, std::to_string(seconds)}, runtime,
            output);
        if (pid < 0) break;
        pids.push_back(pid);
        outputs.push_back(output);
    }
    Flood flood;
    for (const std::string& text : Collect(pids, outputs)) {
        std::istringstream line(text);
        std::string word;
        double writes = 0;
        double took = 0;
        int late = 0;
        if (!(line >> word >> writes >> took >> late) || word != "flood" || took <= 0) {
            flood.failed = true;
            continue;
        }
        flood.rates.push_back(writes / took);
        flood.late += late;
    }
    if (static_cast<int>(flood.rates.size()) != n) flood.failed = true;
    return flood;
}

// The rates of N bare fault loops run at once.
std::vector<double> BareLoops(int n, int count) {
    std::vector<pid_t> pids;
    std::vector<int> outputs;
    for (int i = 0; i < n; ++i) {
        int output = -1;
        const pid_t pid = bench_support::StartProgram(
            {TRAINER_OUTSIDE_RATE_STATIC, "bare", std::to_string(count)}, "", output);
        if (pid < 0) break;
        pids.push_back(pid);
        outputs.push_back(output);
    }
    std::vector<double> rates;
    for (const std::string& text : Collect(pids, outputs)) {
        std::istringstream line(text);
        std::string name;
        double rate = 0;
        if (line >> name >> rate) rates.push_back(rate);
    }
    return rates;
}

double Sum(const std::vector<double>& rates) {
    return std::accumulate(rates.begin(), rates.end(), 0.0);
}

// The slowest over the mean.
double Fairness(const std::vector<double>& rates) {
    if (rates.empty() || Sum(rates) <= 0) return 0;
    return *std::min_element(rates.begin(), rates.end()) /
           (Sum(rates) / static_cast<double>(rates.size()));
}

// Writes a second that one thread carries out of 16 full rings on the board, under its lock, in
// batches of 256 a ring, with a write observer: the board server's own capacity.
double ServerCapacity(const sim::BoardServer::WriteObserver& observer) {
    namespace channel = sim::channel;
    constexpr int Rings = 16;
    constexpr int Fills = 16;
    std::vector<channel::Channel*> rings;
    for (int i = 0; i < Rings; ++i) {
        void* at = ::mmap(nullptr, channel::ChannelBytes, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) break;
        rings.push_back(static_cast<channel::Channel*>(at));
        channel::Initialise(*rings.back());
    }
    sim::SimBoard board;
    struct Carrier {
        sim::SimBoard& board;
        const sim::BoardServer::WriteObserver& observer;
        void Out(std::uint16_t a, std::uint8_t v) {
            board.OutHeld(a, v);
            if (observer) observer(a, v, 1);
        }
        std::uint8_t In(std::uint16_t a) { return board.InHeld(a); }
    } carrier{board, observer};
    double seconds = 0;
    std::uint64_t carried = 0;
    for (int fill = 0; fill < Fills; ++fill) {
        // Filled on another thread, as the programs fill them on other processors: each slot
        // comes to this one's cache from there.
        std::thread filler([&] {
            for (channel::Channel* ring : rings) {
                for (std::uint64_t i = 0; i < channel::Slots; ++i)
                    channel::PutOut(*ring, 0x378, static_cast<std::uint8_t>(i));
            }
        });
        filler.join();
        const double t0 = MonotonicNow();
        for (bool any = true; any;) {
            any = false;
            const auto lock = board.Lock();
            for (channel::Channel* ring : rings) {
                for (std::size_t batch = 0; batch < 256; batch += 16) {
                    const std::size_t n = channel::Consume(*ring, carrier, 16);
                    carried += n;
                    if (n < 16) break;
                    any = true;
                    if (board.Wanted()) break;
                }
            }
        }
        seconds += MonotonicNow() - t0;
    }
    for (channel::Channel* ring : rings) ::munmap(ring, channel::ChannelBytes);
    return seconds > 0 ? static_cast<double>(carried) / seconds : 0;
}

// Arguments: the number of programs, and 0 for dynamic PPWDATA or 1 for static outb.
void BM_ManyOutsidePrograms(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool statically = state.range(1) != 0;
    const char* program = statically ? TRAINER_OUTSIDE_RATE_STATIC : TRAINER_OUTSIDE_RATE;
    const char* how = statically ? "outb" : "ppdev";
    constexpr double Seconds = 0.5;
    constexpr int BareCount = 200000;
    bench_support::Scratch scratch("many");
    sim::SimBoard board;
    std::uint64_t observed = 0;
    const sim::BoardServer::WriteObserver observer = [&](std::uint16_t, std::uint8_t, pid_t) {
        ++observed;  // the calls never overlap
    };
    sim::BoardServer server(board, scratch.Socket(), observer);
    if (server.Listen() != sim::BoardServer::Start::Serving) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    double total = 0;
    double one = 0;
    double fair = 1;
    double bareFair = 1;
    double capacity = 0;
    double bareOne = 0;
    double bareN = 0;
    int late = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const Flood alone = RunFlood(scratch.path, program, how, 1, Seconds);
        const Flood many = RunFlood(scratch.path, program, how, n, Seconds);
        if (alone.failed || many.failed) {
            state.SkipWithError("an outside program failed");
            return;
        }
        total += Sum(many.rates);
        one += alone.rates[0];
        fair = std::min(fair, Fairness(many.rates));
        late += many.late + alone.late;
        std::uint64_t counted = 0;  // the same work as the server's observer, counted apart
        capacity += ServerCapacity([&counted](std::uint16_t, std::uint8_t, pid_t) { ++counted; });
        bareOne += Sum(BareLoops(1, BareCount));
        const std::vector<double> bare = BareLoops(n, BareCount);
        bareN += Sum(bare);
        bareFair = std::min(bareFair, Fairness(bare));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    server.Sync();
    const double runs = static_cast<double>(state.iterations());
    const double scaling = bareOne > 0 ? bareN / bareOne : 0;
    const double goal = 0.8 * std::min(capacity / runs, one / runs * scaling);
    state.counters["total/s"] = total / runs;
    state.counters["one_alone/s"] = one / runs;
    state.counters["fair"] = fair;
    state.counters["capacity/s"] = capacity / runs;
    state.counters["bare_scaling"] = scaling;
    state.counters["bare_fair"] = bareFair;
    state.counters["goal/s"] = goal;
    state.counters["vs_goal"] = goal > 0 ? total / runs / goal : 0;
    state.counters["late"] = late;
    state.counters["observed_per_write"] =
        total > 0 ? static_cast<double>(server.Clients().writes) / static_cast<double>(observed)
                  : 0;
}
BENCHMARK(BM_ManyOutsidePrograms)
    ->ArgsProduct({{1, 2, 4, 8, 16}, {0, 1}})
    ->ArgNames({"programs", "static"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
