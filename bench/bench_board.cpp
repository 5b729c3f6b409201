// What the board window costs: a simulated port write with its log entry, a read through the
// converter, the display tick with and without changes, one repaint of the drawing, and the
// input monitor's speed with and without the window beside it.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "bench/stopping_board.h"
#include "board_window/board_window.h"
#include "panel/form1.h"
#include "port/port.h"
#include "sim_board/sim_board.h"
#include "sim_board/stepper_rotor.h"
#include "ui/platform.h"

namespace {

// A write as the panel makes it, through the simulator and its write log.
void BM_SimBoardWrite(benchmark::State& state) {
    sim::SimBoard sim;
    unsigned value = 0;
    for (auto _ : state) {
        sim.Out(888, static_cast<port::Byte>(++value));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SimBoardWrite);

// A read of the data lines as inputs with the signal generator feeding the converter.
void BM_SimBoardReadThroughGenerator(benchmark::State& state) {
    sim::SimBoard sim;
    board::BoardWindow window(sim);
    window.UseGenerator(sim::SignalGenerator(sim::Waveform::Sine, 5));
    sim.Out(890, port::ControlReadMode);
    for (auto _ : state) benchmark::DoNotOptimize(sim.In(888));
}
BENCHMARK(BM_SimBoardReadThroughGenerator);

// The display tick when nothing changed, and after a burst of motor-coil writes.
void BM_BoardTick(benchmark::State& state) {
    sim::SimBoard sim;
    board::BoardWindow window(sim);
    const int writes = static_cast<int>(state.range(0));
    const port::Byte coils[] = {1, 2, 4, 8};
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < writes; ++i) sim.Out(888, coils[n++ % 4]);
        benchmark::DoNotOptimize(window.Refresh());
    }
}
BENCHMARK(BM_BoardTick)->Arg(0)->Arg(100)->Arg(4096);

// One full repaint of the board drawing, and the repaint of one look while the converter feeds a
// changing byte to the inputs (its output and the data LEDs).
void BM_BoardPaint(benchmark::State& state) {
    sim::SimBoard sim;
    board::BoardWindow window(sim);
    QImage image(board::geometry::ViewSize, QImage::Format_RGB32);
    const bool converterOnly = state.range(0) != 0;
    const QRegion region = converterOnly ? QRegion(150, 52, 76, 34) + QRegion(255, 111, 127, 22)
                                         : QRegion(QRect(QPoint(0, 0), board::geometry::ViewSize));
    for (auto _ : state) {
        window.View()->render(&image, QPoint(), region);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BoardPaint)->Arg(0)->Arg(1);

using bench_support::StoppingBoard;

// The input monitor's passes per second with a sine on the inputs, without the board window
// (the same generator as the input source) and with it shown, repainting at display rate.
void BM_InputMonitorBesideBoardWindow(benchmark::State& state) {
    auto backend = std::make_unique<StoppingBoard>();
    StoppingBoard* b = backend.get();
    const port::ScopedBackend installed(std::move(backend));
    {
        const sim::SignalGenerator sine(sim::Waveform::Sine, 5);
        const auto start = std::chrono::steady_clock::now();
        panel::Form1 form;
        form.Form_Load();
        form.show();
        std::unique_ptr<board::BoardWindow> window;
        if (state.range(0) != 0) {
            window = std::make_unique<board::BoardWindow>(b->sim);
            window->UseGenerator(sine);
            window->show();
        } else {
            b->sim.SetInputSource([&] {
                return sine.Sample(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
            });
        }
        for (int i = 0; i < 10; ++i) ui::PumpEvents();  // first paint
        bench_support::MeasureInputMonitor(state, form, *b);
    }
}
BENCHMARK(BM_InputMonitorBesideBoardWindow)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
