// trainer-board-check at class scale and its own cost:
// - a class of thirty programs (the contar exercise's right C solution) with --jobs=8 beside one
//   run of the same program: the class should take about four runs' time;
// - the check's own processor time per step (its threads: the board server, the output reader,
//   the steps), from runs of the library with none and a million steps against a program that
//   waits.
//
// - 8 copies of a program that runs 0.5 s, with --jobs=8, beside one copy alone: the eight
//   should take at most 1.5 times the one (counter "ratio");
// - 300 short programs with --jobs=15 beside --jobs=1: at least 12 times faster (counter
//   "speedup"), beside what this machine's own process starts and bare sandboxes scale to in
//   the same run (counters "fork_exec_speedup", "sandbox_speedup").
//
// Run: trainer_bench --benchmark_filter=Check

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/pinning.h"
#include "check/run.h"
#include "check/sandbox.h"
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

// A check of `copies` actors with `jobs` jobs.
struct CheckSize {
    int copies;
    int jobs;
};

// Each iteration times the check at `baseline` and then at `measured` (the iteration's time),
// both on the actor with `args` that only waits for its end; the times of each pair, baseline
// first. Skips with an error when a run does not pass.
std::vector<std::pair<double, double>> TimePairs(benchmark::State& state, const std::string& name,
                                                 const std::string& args, CheckSize baseline,
                                                 CheckSize measured) {
    const std::string scenario = ActorScenario(name, args);
    std::vector<std::pair<double, double>> pairs;
    for (auto _ : state) {
        const double base = TimeCheck(scenario, baseline.copies, baseline.jobs);
        const double time = TimeCheck(scenario, measured.copies, measured.jobs);
        if (base < 0 || time < 0) state.SkipWithError("a run does not pass");
        state.SetIterationTime(time);
        pairs.emplace_back(base, time);
    }
    std::remove(scenario.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(scenario + ".out", ignored);
    return pairs;
}

// The mean over the pairs of what `of` makes of each.
template <typename Of>
double Mean(const std::vector<std::pair<double, double>>& pairs, Of of) {
    double sum = 0;
    for (const auto& [base, time] : pairs) sum += of(base, time);
    return pairs.empty() ? 0 : sum / static_cast<double>(pairs.size());
}

// Eight copies of a 0.5 s program at once against one alone, each time measured in the same run.
void BM_CheckEightAtOnce(benchmark::State& state) {
    const auto pairs = TimePairs(state, "half", "\"ms=500\", \"exit=0\"", {1, 1}, {8, 8});
    state.counters["one_s"] = pairs.empty() ? 0 : pairs.back().first;
    state.counters["ratio"] = Mean(pairs, [](double one, double eight) { return eight / one; });
}
BENCHMARK(BM_CheckEightAtOnce)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The wall time of `count` runs of `argv` by `loops` processes at once, each a small process of
// one thread that runs its share one after another (fork, exec, wait), in seconds; -1 if a run
// fails.
double LoopSeconds(const std::vector<std::string>& argv, int count, int loops) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    std::vector<pid_t> workers;
    for (int w = 0; w < loops; ++w) {
        const pid_t worker = ::fork();
        if (worker == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            for (int k = w; k < count; k += loops) {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    ::execv(args[0], args.data());
                    ::_exit(127);
                }
                int status = 0;
                if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
                    WEXITSTATUS(status) != 0)
                    ::_exit(1);
            }
            ::_exit(0);
        }
        workers.push_back(worker);
    }
    bool failed = false;
    for (const pid_t worker : workers) {
        int status = 0;
        failed = ::waitpid(worker, &status, 0) != worker || !WIFEXITED(status) ||
                 WEXITSTATUS(status) != 0 || failed;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return failed ? -1 : seconds;
}

std::string Bubblewrap() {
    for (const char* at : {"/usr/bin/bwrap", "/bin/bwrap", "/usr/local/bin/bwrap"})
        if (::access(at, X_OK) == 0) return at;
    return {};
}

// 300 short programs with 15 jobs against one job, and in the same run the bounds this machine
// sets: 300 bare fork, exec and wait of /bin/true by 15 loops at once against one loop
// ("fork_exec_speedup"), and 300 sandboxes of /bin/true alone with the check's bubblewrap
// arguments the same way ("sandbox_speedup"). "of_bound" is the check's speed-up over the
// bare loop's: no grader of separate processes scales past what the machine's own process
// starts do.
void BM_CheckThreeHundred(benchmark::State& state) {
    constexpr int Programs = 300;
    constexpr int Jobs = 15;
    const std::string scenario = ActorScenario("short", "\"exit=0\"");
    std::vector<std::string> sandbox;
    if (SandboxWorks() && !Bubblewrap().empty()) {
        sandbox = check::SandboxArguments(Bubblewrap(), {});
        sandbox.insert(sandbox.end(), {"--", "/bin/true"});
    }
    std::vector<double> speedup;
    std::vector<double> bare;
    std::vector<double> sandboxed;
    std::vector<double> serialSeconds;
    for (auto _ : state) {
        const double serial = TimeCheck(scenario, Programs, 1);
        const double parallel = TimeCheck(scenario, Programs, Jobs);
        if (serial < 0 || parallel < 0) state.SkipWithError("a run does not pass");
        state.SetIterationTime(parallel);
        speedup.push_back(serial / parallel);
        serialSeconds.push_back(serial);
        const double loop1 = LoopSeconds({"/bin/true"}, Programs, 1);
        const double loops = LoopSeconds({"/bin/true"}, Programs, Jobs);
        if (loop1 < 0 || loops < 0) state.SkipWithError("/bin/true does not run");
        bare.push_back(loop1 / loops);
        if (!sandbox.empty()) {
            const double one = LoopSeconds(sandbox, Programs, 1);
            const double many = LoopSeconds(sandbox, Programs, Jobs);
            if (one < 0 || many < 0) state.SkipWithError("a bare sandbox does not run");
            sandboxed.push_back(one / many);
        }
    }
    state.counters["jobs1_s"] = bench_support::Median(serialSeconds);
    state.counters["speedup"] = bench_support::Median(speedup);
    state.counters["fork_exec_speedup"] = bench_support::Median(bare);
    state.counters["sandbox_speedup"] = bench_support::Median(sandboxed);
    state.counters["of_bound"] = bench_support::Median(speedup) / bench_support::Median(bare);
    std::remove(scenario.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(scenario + ".out", ignored);
}
BENCHMARK(BM_CheckThreeHundred)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
