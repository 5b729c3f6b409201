// The program's pace as a person sees it, in the windows the program shows:
// - the grapher's samples per second in every 10 s window of a run, beside a bare 1 ms timerfd
//   ticking in the same event loop (the grapher should keep within 0.5 % of it), with the
//   program otherwise idle and inside the input monitor's loop with a changing input;
// - how often the program wakes up and how much processor it takes while nothing changes, with
//   the main window and the board window shown, and with both minimised.
//
// Run them in a real X window: `xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb
// build/bench/trainer_bench --benchmark_filter='Grapher.*Beside|Idle'`. The runs last 20 s
// (grapher) and 10 s (idle); TRAINER_BENCH_FULL=1 gives 2 minutes and 60 s.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/stopping_board.h"
#include "board/board_window.h"
#include "grapher/form2.h"
#include "panel/form1.h"
#include "port/port.h"
#include "ui/interval_timer.h"
#include "ui/platform.h"

namespace {

bool FullRun() {
    const char* full = std::getenv("TRAINER_BENCH_FULL");
    return full && *full && *full != '0';
}

const int GrapherSeconds = FullRun() ? 120 : 20;
const int IdleSeconds = FullRun() ? 60 : 10;
constexpr qint64 WindowNs = 10'000'000'000;  // the span that a rate is counted over

// Ticks counted in consecutive 10 s windows from the start of a run.
struct WindowCounts {
    std::vector<std::int64_t> counts;
    void Count(qint64 sinceStartNs) {
        const auto window = static_cast<std::size_t>(sinceStartNs / WindowNs);
        if (window >= counts.size()) counts.resize(window + 1, 0);
        ++counts[window];
    }
    // The count of window i as a rate, for the whole windows of a run.
    double Rate(std::size_t i) const { return double(counts.at(i)) / (double(WindowNs) / 1e9); }
};

// Pumps the pending paints so that a run starts from windows that are drawn.
void Settle() {
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) ui::PumpEvents();
}

// The grapher sampling for `GrapherSeconds` next to a bare 1 ms timerfd; with `insideMonitor`,
// the run happens inside the input monitor's loop reading a changing input, which the grapher
// reads too.
void GrapherBesideBareTimer(benchmark::State& state, bool insideMonitor) {
    for (auto _ : state) {
        auto backend = std::make_unique<bench_support::StoppingBoard>();
        bench_support::StoppingBoard* board = backend.get();
        std::unique_ptr<port::Backend> previous = port::InstallBackend(std::move(backend));
        int next = 0;
        board->sim.SetInputSource([&next] { return static_cast<port::Byte>(next++ * 37); });
        {
            panel::Form1 form1;
            form1.Form_Load();
            form1.show();
            grapher::Form2 form2;
            form2.Form_Load();
            form2.show();
            ui::IntervalTimer bare(nullptr, 1);
            Settle();

            WindowCounts samples;
            WindowCounts ticks;
            QElapsedTimer clock;
            QObject::connect(form2.Timer1, &ui::IntervalTimer::timeout,
                             [&] { samples.Count(clock.nsecsElapsed()); });
            QObject::connect(&bare, &ui::IntervalTimer::timeout,
                             [&] { ticks.Count(clock.nsecsElapsed()); });
            const int milliseconds = GrapherSeconds * 1000;
            clock.start();
            bare.start();
            form2.Command1_Click();  // "Inicio": sampling starts
            if (insideMonitor) {
                QTimer::singleShot(milliseconds, Qt::PreciseTimer, &form1,
                                   [&form1] { form1.State.ReadRun = panel::False; });
                form1.Command22_Click();
            } else {
                QEventLoop loop;
                QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
                loop.exec();
            }
            form2.Timer1->stop();
            bare.stop();
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);

            const std::size_t windows = static_cast<std::size_t>(GrapherSeconds / 10);
            samples.counts.resize(std::max(samples.counts.size(), windows), 0);
            ticks.counts.resize(std::max(ticks.counts.size(), windows), 0);
            double lowest = 1e9;
            double lowestBare = 1e9;
            double worstRatio = 1e9;
            for (std::size_t i = 0; i < windows; ++i) {
                lowest = std::min(lowest, samples.Rate(i));
                lowestBare = std::min(lowestBare, ticks.Rate(i));
                if (ticks.counts[i] > 0)
                    worstRatio = std::min(worstRatio, samples.Rate(i) / ticks.Rate(i));
            }
            state.counters["lowest_samples_per_s"] = lowest;
            state.counters["lowest_bare_per_s"] = lowestBare;
            state.counters["worst_ratio"] = worstRatio;
            state.counters["windows"] = double(windows);
        }
        port::InstallBackend(std::move(previous));
    }
}

void BM_GrapherBesideBareTimer(benchmark::State& state) {
    GrapherBesideBareTimer(state, false);
}
BENCHMARK(BM_GrapherBesideBareTimer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_GrapherBesideBareTimerInsideTheMonitor(benchmark::State& state) {
    GrapherBesideBareTimer(state, true);
}
BENCHMARK(BM_GrapherBesideBareTimerInsideTheMonitor)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

struct Usage {
    long wakeups;  // voluntary context switches of every thread of the process
    double cpuSeconds;
};

Usage Now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return {usage.ru_nvcsw, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The program with nothing to do: the main window after its Load and the board window, both
// shown (argument 0) or both minimised (argument 1), in the application's event loop.
void BM_IdleWindows(benchmark::State& state) {
    const bool minimised = state.range(0) != 0;
    for (auto _ : state) {
        auto backend = std::make_unique<bench_support::StoppingBoard>();
        bench_support::StoppingBoard* board = backend.get();
        std::unique_ptr<port::Backend> previous = port::InstallBackend(std::move(backend));
        {
            board::BoardWindow boardWindow(board->sim);
            panel::Form1 form1;
            form1.Form_Load();
            form1.ShowCentred();
            boardWindow.ShowBeside(form1);
            Settle();
            if (minimised) {
                form1.showMinimized();
                boardWindow.showMinimized();
                Settle();
            }
            QEventLoop loop;
            QTimer::singleShot(IdleSeconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            QElapsedTimer clock;
            clock.start();
            const Usage before = Now();
            loop.exec();
            const Usage after = Now();
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            state.SetIterationTime(seconds);
            state.counters["wakeups_per_s"] = double(after.wakeups - before.wakeups) / seconds;
            state.counters["cpu_percent"] = 100 * (after.cpuSeconds - before.cpuSeconds) / seconds;
        }
        port::InstallBackend(std::move(previous));
    }
}
BENCHMARK(BM_IdleWindows)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
