// trainer-board-check at class scale and its own cost:
// - a class of thirty programs (the contar exercise's right C solution) with --jobs=8 beside one
//   run of the same program: the class should take about four runs' time;
// - the check's own processor time per step (its threads: the board server, the output reader,
//   the steps), from runs of the library with 0 and 2000 steps against a program that waits.
//
// - 8 copies of a program that runs 0.5 s, with --jobs=8, beside one copy alone: the eight
//   should take at most 1.5 times the one (counter "ratio");
// - 300 short programs with --jobs=15 beside --jobs=1: at least 12 times faster (counter
//   "speedup").
//
// Run: trainer_bench --benchmark_filter=Check

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pinning.h"
#include "check/run.h"
#include "check/scenario.h"

namespace {

using Clock = std::chrono::steady_clock;

bool SandboxWorks() {
    return std::system(
               "command -v bwrap >/dev/null && bwrap --ro-bind / / --dev /dev --proc /proc "
               "--unshare-all -- /bin/true 2>/dev/null") == 0;
}

int RunCheck(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A report that cannot be sent away would be measured with the run: no run then.
        if (!::freopen("/dev/null", "w", stdout)) ::_exit(127);
        ::setenv("TRAINER_ALLOW_NO_SANDBOX", "1", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wall time of the check over `programs` copies of the right solution, --jobs=8; the counter
// "runs" is that time in units of one program's run alone, measured first.
void BM_CheckClass(benchmark::State& state) {
    const int programs = static_cast<int>(state.range(0));
    std::vector<std::string> args = {TRAINER_BOARD_CHECK,
                                     "--scenario=" TRAINER_GRADING_SOURCE "/contar/escenario.yaml",
                                     "--jobs=8", "--out=/tmp/trainer-bench-class"};
    if (!SandboxWorks()) args.emplace_back("--no-sandbox");
    std::vector<std::string> one = args;
    one.emplace_back(TRAINER_GRADING "/contar");
    const auto a = Clock::now();
    if (RunCheck(one) != 0) state.SkipWithError("one run does not pass");
    const double single = std::chrono::duration<double>(Clock::now() - a).count();
    for (int k = 0; k < programs; ++k) args.emplace_back(TRAINER_GRADING "/contar");
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (RunCheck(args) != 0) state.SkipWithError("the class does not pass");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    std::error_code ignored;
    std::filesystem::remove_all("/tmp/trainer-bench-class", ignored);
    state.counters["one_run_s"] = single;
    state.counters["runs"] = total / static_cast<double>(state.iterations()) / single;
}
BENCHMARK(BM_CheckClass)->Arg(30)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A scenario for the actor with these arguments that only waits for its end.
std::string ActorScenario(const std::string& name, const std::string& args) {
    const std::string path =
        "/tmp/trainer-bench-" + name + "-" + std::to_string(::getpid()) + ".yaml";
    std::ofstream(path) << "args: [" << args << "]\nsteps:\n  - expect-exit: 0\n";
    return path;
}

// The wall time of one check of `copies` actors with `jobs` jobs, in seconds; -1 if it fails.
double TimeCheck(const std::string& scenario, int copies, int jobs) {
    std::vector<std::string> args = {TRAINER_BOARD_CHECK, "--scenario=" + scenario,
                                     "--jobs=" + std::to_string(jobs),
                                     "--out=" + scenario + ".out"};
    if (!SandboxWorks()) args.emplace_back("--no-sandbox");
    for (int k = 0; k < copies; ++k) args.emplace_back(CHECK_ACTOR);
    const auto start = Clock::now();
    const int status = RunCheck(args);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

// Eight copies of a 0.5 s program at once against one alone, each time measured in the same run.
void BM_CheckEightAtOnce(benchmark::State& state) {
    const std::string scenario = ActorScenario("half", "\"ms=500\", \"exit=0\"");
    double ratio = 0;
    double one = 0;
    for (auto _ : state) {
        one = TimeCheck(scenario, 1, 1);
        const double eight = TimeCheck(scenario, 8, 8);
        if (one < 0 || eight < 0) state.SkipWithError("a run does not pass");
        state.SetIterationTime(eight);
        ratio += eight / one;
    }
    state.counters["one_s"] = one;
    state.counters["ratio"] = ratio / static_cast<double>(state.iterations());
    std::remove(scenario.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(scenario + ".out", ignored);
}
BENCHMARK(BM_CheckEightAtOnce)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// 300 short programs with 15 jobs against one job, the baseline measured in the same run.
void BM_CheckThreeHundred(benchmark::State& state) {
    const std::string scenario = ActorScenario("short", "\"exit=0\"");
    double speedup = 0;
    for (auto _ : state) {
        const double serial = TimeCheck(scenario, 300, 1);
        const double parallel = TimeCheck(scenario, 300, 15);
        if (serial < 0 || parallel < 0) state.SkipWithError("a run does not pass");
        state.SetIterationTime(parallel);
        speedup += serial / parallel;
        state.counters["jobs1_s"] = serial;
    }
    state.counters["speedup"] = speedup / static_cast<double>(state.iterations());
    std::remove(scenario.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(scenario + ".out", ignored);
}
BENCHMARK(BM_CheckThreeHundred)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

double ProcessorSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The check's processor time per step: steps of every quick kind (set-dip, expect-pins,
// wait-pins already met, write-input, a delay of 0) against a program that waits. The time of a
// run with no steps (starting the program, ending it and all it started) is taken away.
check::Scenario StepScenario(int steps) {
    std::string text = "timeout: 60s\nargs: [\"hang\"]\nsteps:\n";
    for (int k = 0; k < steps; ++k) {
        switch (k % 5) {
            case 0:
                text += "  - set-dip: " + std::to_string(k % 256) + "\n";
                break;
            case 1:
                text += "  - expect-pins: {data: 0}\n";
                break;
            case 2:
                text += "  - wait-pins: {D0: 0, timeout: 1s}\n";
                break;
            case 3:
                text += "  - write-input: \"x\"\n";
                break;
            default:
                text += "  - delay: 0ms\n";
                break;
        }
    }
    if (steps == 0) text += "  []\n";
    return check::ParseScenario(text, "bench.yaml");
}

// The processor time of one run, with the run on one processor: the check's threads and the
// program it starts inherit this thread's placement, so that a wake-up between them (a step's
// nudge, the program's output) is never a move between processors, whose cost follows where the
// threads land and the machine's load more than the check's own work.
double RunCost(const check::Scenario& scenario, benchmark::State& state) {
    check::RunOptions options;
    options.boardRun = TRAINER_BOARD_RUN;
    cpu_set_t all;
    const bool pin = ::sched_getaffinity(0, sizeof all, &all) == 0;
    if (pin) bench_support::Pin(0, bench_support::TwoProcessors().first);
    const double before = ProcessorSeconds();
    const check::RunResult r = check::RunProgram(scenario, CHECK_ACTOR, options);
    if (!r.passed) state.SkipWithError(r.message.c_str());
    const double spent = ProcessorSeconds() - before;
    if (pin) bench_support::Pin(0, -1, &all);
    return spent;
}

// The check's processor time per step: a run of a million steps (well above the noise of a
// run's own processor time) less a run of none, in pairs, each on one processor, each pair's
// difference over the steps; the median of the pairs, and their spread (the largest over the
// smallest), which the run's label names when it reaches 1.5.
void BM_CheckStepCost(benchmark::State& state) {
    const int steps = static_cast<int>(state.range(0));
    constexpr int Pairs = 7;
    const check::Scenario none = StepScenario(0);
    const check::Scenario many = StepScenario(steps);
    std::vector<double> perStep;
    std::vector<double> alone;
    for (auto _ : state) {
        double spent = 0;
        for (int pair = 0; pair < Pairs; ++pair) {
            const double base = RunCost(none, state);
            const double cost = RunCost(many, state);
            spent += cost;
            alone.push_back(base);
            perStep.push_back((cost - base) / steps);
        }
        state.SetIterationTime(spent / Pairs);
    }
    std::sort(perStep.begin(), perStep.end());
    state.counters["run_alone_ms"] = bench_support::Median(alone) * 1e3;
    state.counters["us_per_step"] = bench_support::Median(perStep) * 1e6;
    state.counters["us_per_step_low"] = perStep.empty() ? 0 : perStep.front() * 1e6;
    state.counters["us_per_step_high"] = perStep.empty() ? 0 : perStep.back() * 1e6;
    state.counters["spread"] = bench_support::Spread(perStep);
    if (bench_support::Spread(perStep) >= 1.5) state.SetLabel("pairs spread 1.5x or more");
}
BENCHMARK(BM_CheckStepCost)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
