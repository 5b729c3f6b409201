// The board shared with outside programs (the board server and trainer-board-run):
// - the rates of a C program's writes and reads under trainer-board-run, by ppdev (PPWDATA,
//   PPRDATA, PPRSTATUS) and by direct I/O, linked dynamically (ppdev's one-register requests
//   served in the program by libtrainer-board-fast.so) and statically (every request a stop for
//   the supervisor), next to a bare round trip on a Unix socket in the same run, where both
//   ends sleep in recv (the board's reads look for their answer a moment before sleeping, and
//   so may beat it), and next to the bare board channel between two threads (its one-way writes
//   and its round trips), and the machine's load average at the end;
// - the input monitor's passes per second alone and while an outside program writes 50,000
//   times a second to the same board;
// - how many of an outside program's writes, 20,000 a second, reach the pin recorder and the
//   VCD file, each with its own time stamp, against the writes the board server took.
//
// Run: trainer_bench --benchmark_filter=Outside

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "bench/bare_channel.h"
#include "bench/bare_socket.h"
#include "bench/pinning.h"
#include "bench/scratch_folder.h"
#include "bench/start_program.h"
#include "bench/stopping_board.h"
#include "panel/form1.h"
#include "port/port.h"
#include "record/pin_recorder.h"
#include "record/vcd.h"
#include "sim_board/board_lines.h"
#include "sim_board/board_server.h"
#include "ui/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts outside_rate under trainer-board-run with its output on a pipe; returns its pid.
pid_t StartOutside(const bench_support::Scratch& scratch, const std::string& mode,
                   const std::string& value, int& output,
                   const char* program = TRAINER_OUTSIDE_RATE) {
    return bench_support::StartProgram({TRAINER_BOARD_RUN, program, mode, value}, scratch.path,
                                       output);
}

// Faults and resumes per second of a program's own SIGSEGV handler that skips each outb (the
// outside program run on its own), the least an in or out carried out in the program can cost.
double BareFaults(int count) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::execl(TRAINER_OUTSIDE_RATE_STATIC, TRAINER_OUTSIDE_RATE_STATIC, "bare",
                std::to_string(count).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    ::waitpid(pid, nullptr, 0);
    std::istringstream line(text);
    std::string name;
    double rate = 0;
    line >> name >> rate;
    return rate;
}

void BM_OutsideProgramRates(benchmark::State& state) {
    bench_support::Scratch scratch("board");
    sim::SimBoard board;
    sim::BoardServer server(board, scratch.Socket());
    if (server.Listen() != sim::BoardServer::Start::Serving) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    constexpr int Count = 200000;
    std::map<std::string, double> sum;
    double bare = 0;
    double bareSpread = 0;
    double bareRingWrites = 0;
    double bareRingReads = 0;
    double bareFaults = 0;
    for (auto _ : state) {
        // Both ends on one processor, the median of five: an unpinned round trip's speed
        // follows where its threads land and how deeply idle processors sleep.
        std::vector<double> trips;
        const int cpu = bench_support::TwoProcessors().first;
        for (int i = 0; i < 5; ++i)
            trips.push_back(bench_support::BareSocketRoundTrips(Count / 5, cpu));
        bare += bench_support::Median(trips);
        bareSpread = std::max(bareSpread, bench_support::Spread(trips));
        bareFaults += BareFaults(Count);
        const bench_support::BareChannel ring = bench_support::BareChannelRates(Count);
        bareRingWrites += ring.writes;
        bareRingReads += ring.reads;
        const auto t0 = Clock::now();
        for (const auto& [prefix, program] :
             {std::pair<std::string, const char*>{"", TRAINER_OUTSIDE_RATE},
              std::pair<std::string, const char*>{"static_", TRAINER_OUTSIDE_RATE_STATIC}}) {
            int output = -1;
            const pid_t pid =
                StartOutside(scratch, "rates", std::to_string(Count), output, program);
            std::string text;
            char buffer[512];
            for (ssize_t n; (n = ::read(output, buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<std::size_t>(n));
            ::close(output);
            int status = 0;
            ::waitpid(pid, &status, 0);
            std::istringstream lines(text);
            std::string name;
            double rate = 0;
            int seen = 0;
            while (lines >> name >> rate) {
                sum[prefix + name] += rate;
                ++seen;
            }
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || seen != 5) {
                state.SkipWithError(("the outside program failed: " + text).c_str());
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const double runs = static_cast<double>(state.iterations());
    for (const auto& [name, total] : sum) state.counters[name + "/s"] = total / runs;
    state.counters["bare_round_trip/s"] = bare / runs;
    state.counters["bare_round_trip_spread"] = bareSpread;
    state.counters["ppdev_in_vs_bare"] = sum["ppdev_in"] / bare;
    state.counters["bare_channel_writes/s"] = bareRingWrites / runs;
    state.counters["bare_channel_round_trips/s"] = bareRingReads / runs;
    state.counters["ppdev_out_vs_bare_channel"] = sum["ppdev_out"] / bareRingWrites;
    state.counters["ppdev_status_vs_bare_channel"] = sum["ppdev_status"] / bareRingReads;
    state.counters["direct_in_vs_bare"] = sum["direct_in"] / bare;
    // The cost of an outb and an inb against the bare fault and resume (1: as cheap).
    state.counters["bare_fault/s"] = bareFaults / runs;
    for (const char* prefix : {"", "static_"}) {
        const std::string p = prefix;
        if (sum[p + "direct_out"] > 0)
            state.counters[p + "direct_out_cost_x_bare_fault"] = bareFaults / sum[p + "direct_out"];
        if (sum[p + "direct_in"] > 0)
            state.counters[p + "direct_in_cost_x_bare_fault"] = bareFaults / sum[p + "direct_in"];
    }
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}
BENCHMARK(BM_OutsideProgramRates)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The input monitor's passes per second on a board that an outside program writes to at
// 50,000 writes a second, against the same monitor alone, alternating.
void BM_OutsideWritesBesideTheInputMonitor(benchmark::State& state) {
    bench_support::Scratch scratch("board");
    auto backend = std::make_unique<bench_support::StoppingBoard>(0x5A);
    bench_support::StoppingBoard* board = backend.get();
    auto previous = port::InstallBackend(std::move(backend));
    sim::BoardServer server(board->sim, scratch.Socket());
    if (server.Listen() != sim::BoardServer::Start::Serving) {
        state.SkipWithError(server.Error().c_str());
        port::InstallBackend(std::move(previous));
        return;
    }
    panel::Form1 form;
    form.Form_Load();
    form.show();
    for (int i = 0; i < 10; ++i) ui::PumpEvents();

    constexpr std::size_t Passes = 20000;
    const auto monitor = [&] {
        board->readsLeft = Passes;
        board->stop = [&form] { form.State.ReadRun = panel::False; };
        const auto t0 = Clock::now();
        form.Command22_Click();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    double alone = 0;
    double beside = 0;
    double outsideWrites = 0;
    for (auto _ : state) {
        alone += monitor();
        int output = -1;
        const std::uint64_t earlier = server.Clients().writes;
        const pid_t pid = StartOutside(scratch, "pace", "50000", output);
        // Wait until the writer is under way: its claim of the port (which puts the data lines
        // out) is behind it, and the monitor's ControlReadMode comes after.
        const auto started = Clock::now();
        while (server.Clients().writes < earlier + 5000 &&
               Clock::now() - started < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::uint64_t before = server.Clients().writes;
        const double seconds = monitor();
        outsideWrites += static_cast<double>(server.Clients().writes - before) / seconds;
        beside += seconds;
        state.SetIterationTime(seconds);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(output);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["alone_passes/s"] = Passes * runs / alone;
    state.counters["beside_passes/s"] = Passes * runs / beside;
    state.counters["slowdown_%"] = 100.0 * (1.0 - alone / beside);
    state.counters["outside_writes/s"] = outsideWrites / runs;
    port::InstallBackend(std::move(previous));
}
BENCHMARK(BM_OutsideWritesBesideTheInputMonitor)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// An outside program writing 20,000 times a second for 3 s, each write a new byte on the data
// lines, recorded as the panel records them (the board server hands each write to the recorder,
// as the program's board sharing does).
void BM_OutsideWritesRecorded(benchmark::State& state) {
    bench_support::Scratch scratch("board");
    auto owned = std::make_unique<sim::SimBoard>();
    sim::SimBoard* sim = owned.get();
    const std::string vcdPath = scratch.path + "/outside.vcd";
    const auto start = Clock::now();
    port::PinRecorder recorder(std::move(owned), start, std::make_unique<sim::SimBoardLines>(*sim));
    recorder.RecordTo(std::make_unique<port::VcdFile>(vcdPath, start), "sim");
    sim::BoardServer server(*sim, scratch.Socket(),
                            [&](std::uint16_t address, std::uint8_t value, pid_t) {
                                recorder.OutsideWrite(address, value);  // the board held still
                            });
    if (server.Listen() != sim::BoardServer::Start::Serving) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    double writes = 0;
    double recorded = 0;
    for (auto _ : state) {
        const std::uint64_t writesBefore = server.Clients().writes;
        const std::uint64_t recordedBefore = recorder.History().End();
        int output = -1;
        const auto t0 = Clock::now();
        const pid_t pid = StartOutside(scratch, "pace", "20000", output);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(output);
        // The server reads what the program sent before it ended.
        std::uint64_t seen = 0;
        const auto waited = Clock::now();
        while (server.Clients().connected != 0 && Clock::now() - waited < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen = server.Clients().writes;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        writes += static_cast<double>(seen - writesBefore);
        recorded += static_cast<double>(recorder.History().End() - recordedBefore);
    }
    recorder.Vcd()->Finish(recorder.Now());
    std::ifstream vcd(vcdPath);
    double stamps = 0;
    for (std::string line; std::getline(vcd, line);) {
        if (!line.empty() && line[0] == '#') ++stamps;
    }
    state.counters["outside_writes"] = writes;
    state.counters["recorded_changes"] = recorded;
    state.counters["vcd_time_stamps"] = stamps;
    state.counters["recorded_per_write"] = writes > 0 ? recorded / writes : 0;
}
BENCHMARK(BM_OutsideWritesRecorded)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
