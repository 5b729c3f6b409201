// The grapher's costs: one sampling tick (one trace segment), the restart at the right edge
// (clear, axes, ticks and labels), each with and without the repaint it causes, and the samples
// per second that the real window's 1 ms timer sustains, counted as reads of the data register
// over a span measured with QElapsedTimer, also with the readout following a moving pointer.
// And the timebase: one sweep of 200 samples at each interval of the plot's menu, timed with a
// steady clock against its 200 intervals.
//
// The benchmarks' main runs them on Qt's offscreen platform unless another is named: under Xvfb,
// `QT_QPA_PLATFORM=xcb DISPLAY=:N trainer_bench --benchmark_filter=Grapher` measures a real X11
// window.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "grapher/form2.h"
#include "port/port.h"
#include "sim_board/sim_board.h"
#include "ui/platform.h"

namespace {

// The simulated board, with every read of a data register counted and the longest gap between
// two reads kept: one read is one sample. The grapher reads on a thread of its own.
class SampleCounter : public port::Backend {
  public:
    SampleCounter() { clock_.start(); }
    void Out(std::uint16_t address, std::uint8_t value) override { board.Out(address, value); }
    std::uint8_t In(std::uint16_t address) override {
        const qint64 now = clock_.nsecsElapsed();
        if (reads > 0) longestGapNs = std::max<qint64>(longestGapNs, now - lastReadNs);
        lastReadNs = now;
        const std::int64_t n = ++reads;
        if (afterRead) afterRead(n);
        board.SetDip(static_cast<port::Byte>(n * 37));  // a busy input: long sloped segments
        return board.In(address);
    }

    sim::SimBoard board;
    std::atomic<std::int64_t> reads{0};
    std::atomic<qint64> longestGapNs{0};
    std::function<void(std::int64_t)> afterRead;

  private:
    QElapsedTimer clock_;
    std::atomic<qint64> lastReadNs{0};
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

// One readout update with its repaint, the pointer moving along the trace between updates.
void BM_GrapherReadoutUpdateAndRepaint(benchmark::State& state) {
    ShownGrapher g;
    g.form->Timer1->stop();
    for (int i = 0; i < 150; ++i) g.form->Timer1_Timer();
    ui::PlotBox* plot = g.form->Picture1;
    int x = 0;
    for (auto _ : state) {
        x = x % 140 + 1;
        const QPointF at =
            QPointF(plot->pixelAt({double(x), 128})) + QPointF(plot->contentsRect().topLeft());
        QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(plot, &move);
        g.form->ShowReadout();
        ui::PumpEvents();  // repaints the readout and the plot beneath it
    }
}
BENCHMARK(BM_GrapherReadoutUpdateAndRepaint)->Unit(benchmark::kMicrosecond);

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
void RunSustained(benchmark::State& state, bool insidePumpingLoop, bool pointerMoving = false) {
    constexpr int Milliseconds = 3000;
    for (auto _ : state) {
        ShownGrapher g;
        // A pointer sweeping to and fro over the plot, a move every millisecond, as a mouse
        // reports them.
        QTimer pointer;
        int step = 0;
        if (pointerMoving) {
            QObject::connect(&pointer, &QTimer::timeout, [&g, &step] {
                ui::PlotBox* plot = g.form->Picture1;
                // Over the sweep, from x = 1 to x = 199, where the readout shows a sample.
                const int first = plot->pixelAt({1, 128}).x();
                const int span = plot->pixelAt({199, 128}).x() - first;
                const int x = first + (step < span ? step : 2 * span - step);
                step = (step + 3) % (2 * span);
                const QPointF at(plot->contentsRect().left() + x, plot->height() / 2);
                QCoreApplication::postEvent(
                    plot, new QMouseEvent(QEvent::MouseMove, at, plot->mapToGlobal(at),
                                          Qt::NoButton, Qt::NoButton, Qt::NoModifier));
            });
            pointer.setTimerType(Qt::PreciseTimer);
            pointer.start(1);
        }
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
        if (pointerMoving) {
            state.counters["readout_updates_per_s"] = g.form->ReadoutUpdates() / seconds;
            if (!g.form->Readout->isVisible()) state.SkipWithError("the readout never showed");
        }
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

// The 1 ms sampling with the pointer moving over the plot: the readout follows it once a frame,
// and the sampling is to keep its 990 or more samples a second.
void BM_GrapherSustainedWithReadout(benchmark::State& state) {
    RunSustained(state, false, true);
}
BENCHMARK(BM_GrapherSustainedWithReadout)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One sweep at each interval of the timebase, from its start (the interval chosen in the menu
// starts a new sweep) to its 200th sample, on a steady clock; the ratio to 200 intervals is to
// stay within 0.95-1.05.
void BM_GrapherSweepAtInterval(benchmark::State& state) {
    const int ms = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ShownGrapher g;
        QEventLoop loop;
        std::chrono::steady_clock::time_point begun;
        double seconds = 0;
        g.counter->afterRead = [&](std::int64_t reads) {
            if (reads != 200) return;
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        };
        QTimer::singleShot(0, [&] {
            g.counter->reads = 0;
            begun = std::chrono::steady_clock::now();
            g.form->SetSampleInterval(ms);  // sampling: a new sweep on the new timebase
        });
        loop.exec();
        state.SetIterationTime(seconds);
        const double nominal = 200.0 * ms / 1000.0;
        state.counters["sweep_s"] = seconds;
        state.counters["ratio_to_nominal"] = seconds / nominal;
    }
}
BENCHMARK(BM_GrapherSweepAtInterval)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->Arg(16)
    ->Arg(20)
    ->Arg(50)
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
