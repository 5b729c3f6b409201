// What the pin timeline costs: the recording of one port write (history only, and with a VCD
// file as well) and of a read that changes nothing, one repaint of the strip over a busy
// history, and the input monitor's passes per second with the board window's timeline hidden
// and shown (the goal: shown within 20 % of hidden).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/stopping_board.h"
#include "board_window/board_window.h"
#include "board_window/timeline_panel.h"
#include "panel/form1.h"
#include "port/port.h"
#include "record/pin_recorder.h"
#include "record/vcd.h"
#include "sim_board/board_lines.h"
#include "sim_board/sim_board.h"
#include "ui/fonts.h"
#include "ui/platform.h"

namespace {

std::unique_ptr<port::PinRecorder> RecorderOnSim() {
    auto board = std::make_unique<sim::SimBoard>();
    sim::SimBoard& sim = *board;
    return std::make_unique<port::PinRecorder>(std::move(board), std::chrono::steady_clock::now(),
                                               std::make_unique<sim::SimBoardLines>(sim));
}

// A motor's coil writes through the recorder, each a change: the board's own write, the time,
// the levels and a history sample; with Arg 1 also the VCD text handed to its writer thread.
void BM_PinRecorderWrite(benchmark::State& state) {
    std::unique_ptr<port::PinRecorder> recorder = RecorderOnSim();
    const std::string path = "/tmp/trainer-bench-pins-" + std::to_string(getpid()) + ".vcd";
    if (state.range(0) != 0) {
        recorder->RecordTo(std::make_unique<port::VcdFile>(path, std::chrono::steady_clock::now()),
                           "sim");
    }
    const port::Byte coils[] = {1, 2, 4, 8};
    unsigned n = 0;
    for (auto _ : state) {
        recorder->Out(888, coils[n++ & 3]);
        benchmark::ClobberMemory();
    }
    recorder.reset();
    std::remove(path.c_str());
}
BENCHMARK(BM_PinRecorderWrite)->Arg(0)->Arg(1);

// A read of unchanged inputs: the levels are compared and nothing is kept.
void BM_PinRecorderRead(benchmark::State& state) {
    std::unique_ptr<port::PinRecorder> recorder = RecorderOnSim();
    recorder->Out(890, port::ControlReadMode);
    for (auto _ : state) benchmark::DoNotOptimize(recorder->In(888));
}
BENCHMARK(BM_PinRecorderRead);

// One full repaint of the strip at 1 ms a division with the data lines changing in every
// column.
void BM_TimelinePaint(benchmark::State& state) {
    std::uint64_t now = 0;
    auto board = std::make_unique<sim::SimBoard>();
    port::PinRecorder recorder(std::move(board), std::chrono::steady_clock::now(), nullptr,
                               [&now] { return now; });
    for (int i = 0; i < 2000; ++i) {
        now = static_cast<std::uint64_t>(i) * 5;
        recorder.Out(888, static_cast<port::Byte>(i * 37));
    }
    board::TimelinePanel panel(nullptr, recorder);
    panel.PerDivision->setCurrentIndex(0);
    panel.show();
    panel.View->Frame();
    QImage image(panel.View->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        panel.View->render(&image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TimelinePaint)->Unit(benchmark::kMicrosecond);

using bench_support::StoppingBoard;

// The input monitor with a 5 Hz sine on the inputs (a change every few reads), the board window
// shown beside it with the recorder, its timeline hidden (Arg 0) or shown (Arg 1).
void BM_InputMonitorWithTimeline(benchmark::State& state) {
    auto stopping = std::make_unique<StoppingBoard>();
    StoppingBoard* b = stopping.get();
    auto recorder =
        std::make_unique<port::PinRecorder>(std::move(stopping), std::chrono::steady_clock::now(),
                                            std::make_unique<sim::SimBoardLines>(b->sim));
    port::PinRecorder* r = recorder.get();
    const port::ScopedBackend installed(std::move(recorder));
    {
        panel::Form1 form;
        form.Form_Load();
        form.show();
        board::BoardWindow window(b->sim);
        window.UseGenerator(sim::SignalGenerator(sim::Waveform::Sine, 5));
        window.AttachTimeline(*r);
        window.show();
        if (state.range(0) != 0) window.ShowTimeline->setChecked(true);
        for (int i = 0; i < 10; ++i) ui::PumpEvents();  // first paint
        bench_support::MeasureInputMonitor(state, form, *b);
    }
}
BENCHMARK(BM_InputMonitorWithTimeline)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
