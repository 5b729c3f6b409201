// The grapher's costs: one sampling tick (one trace segment), the restart at the right edge
// (clear, axes, ticks and labels), each with and without the repaint it causes, and the samples
// per second that the real window's 1 ms timer sustains, counted as reads of the data register
// over a span measured with QElapsedTimer.
//
// The benchmarks' main runs them on Qt's offscreen platform unless another is named: under Xvfb,
// `QT_QPA_PLATFORM=xcb DISPLAY=:N trainer_bench --benchmark_filter=Grapher` measures a real X11
// window.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "grapher/form2.h"
#include "port/port.h"
#include "sim/sim_board.h"
#include "ui/platform.h"

namespace {

// The simulated board, with every read of a data register counted and the longest gap between
// two reads kept: one read is one sample.
class SampleCounter : public port::Backend {
  public:
    SampleCounter() { clock_.start(); }
    void Out(std::uint16_t address, std::uint8_t value) override { board.Out(address, value); }
    std::uint8_t In(std::uint16_t address) override {
        const qint64 now = clock_.nsecsElapsed();
        if (reads > 0) longestGapNs = std::max(longestGapNs, now - lastReadNs);
        lastReadNs = now;
        ++reads;
        board.SetDip(static_cast<port::Byte>(reads * 37));  // a busy input: long sloped segments
        return board.In(address);
    }

    sim::SimBoard board;
    std::int64_t reads = 0;
    qint64 longestGapNs = 0;

  private:
    QElapsedTimer clock_;
    qint64 lastReadNs = 0;
};

// A grapher window after its Load and "Inicio", shown, on a counting board.
struct ShownGrapher {
    ShownGrapher() {
        form = std::make_unique<grapher::Form2>();
        form->Form_Load();
        form->show();
        form->Command1_Click();
        ui::PumpEvents();
    }
    SampleCounter* counter = new SampleCounter;
    port::ScopedBackend installed{std::unique_ptr<port::Backend>(counter)};
    std::unique_ptr<grapher::Form2> form;  // goes before the backend
};

void KeepInsideTheSweep(grapher::Form2& form) {
    if (form.State.PlotX >= 198) form.State.PlotX = 0;  // no restart in the middle of the timing
}

void BM_GrapherTick(benchmark::State& state) {
    ShownGrapher g;
    g.form->Timer1->stop();  // the benchmark ticks by itself
    for (auto _ : state) {
        KeepInsideTheSweep(*g.form);
        g.form->Timer1_Timer();
    }
}
BENCHMARK(BM_GrapherTick)->Unit(benchmark::kMicrosecond);

void BM_GrapherTickAndRepaint(benchmark::State& state) {
    ShownGrapher g;
    g.form->Timer1->stop();
    for (auto _ : state) {
        KeepInsideTheSweep(*g.form);
        g.form->Timer1_Timer();
        ui::PumpEvents();  // paints the segment and Label1
    }
}
BENCHMARK(BM_GrapherTickAndRepaint)->Unit(benchmark::kMicrosecond);

void BM_GrapherRestart(benchmark::State& state) {
    ShownGrapher g;
    g.form->Timer1->stop();
    for (auto _ : state) {
        g.form->Command1_Click();
        g.form->Timer1->stop();
    }
}
BENCHMARK(BM_GrapherRestart)->Unit(benchmark::kMicrosecond);

void BM_GrapherRestartAndRepaint(benchmark::State& state) {
    ShownGrapher g;
    g.form->Timer1->stop();
    for (auto _ : state) {
        g.form->Command1_Click();
        g.form->Timer1->stop();
        ui::PumpEvents();  // repaints the whole plot
    }
}
BENCHMARK(BM_GrapherRestartAndRepaint)->Unit(benchmark::kMicrosecond);

// Sampling as the program runs it: the window's own 1 ms timer, for three seconds of wall time,
// either in the application's event loop (nothing else running) or inside a loop that pumps
// events the way the main window's run loops do.
void RunSustained(benchmark::State& state, bool insidePumpingLoop) {
    constexpr int Milliseconds = 3000;
    for (auto _ : state) {
        ShownGrapher g;
        g.counter->reads = 0;
        g.counter->longestGapNs = 0;
        QElapsedTimer clock;
        clock.start();
        if (insidePumpingLoop) {
            while (clock.elapsed() < Milliseconds) ui::PumpEvents();
        } else {
            QEventLoop loop;
            QTimer::singleShot(Milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["samples_per_s"] = double(g.counter->reads) / seconds;
        state.counters["longest_gap_us"] = double(g.counter->longestGapNs) / 1e3;
    }
}

void BM_GrapherSustainedIdle(benchmark::State& state) {
    RunSustained(state, false);
}
BENCHMARK(BM_GrapherSustainedIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GrapherSustainedInsideARunLoop(benchmark::State& state) {
    RunSustained(state, true);
}
BENCHMARK(BM_GrapherSustainedInsideARunLoop)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
