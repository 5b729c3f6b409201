// The reading loops' speed on the simulated board, each next to a bare loop that does only the
// loop's port read and event pumps: the input monitor (one read, eight pumps a pass) and the
// thermometer (one read, one pump). The ratio says what the loop's own display work costs. The
// input monitor is also timed with the board window and the sampling grapher open beside it,
// against a bare loop with the same windows open.
//
// Run: trainer_bench --benchmark_filter=Loop   (Qt's offscreen platform, window shown); in a real
// X window: QT_QPA_PLATFORM=xcb under Xvfb.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "bench/stopping_board.h"
#include "board_window/board_window.h"
#include "grapher/form2.h"
#include "panel/form1.h"
#include "port/port.h"
#include "sim_board/sim_board.h"
#include "ui/platform.h"

namespace {

using CountingBoard = bench_support::StoppingBoard;

struct Panel {
    CountingBoard* board = new CountingBoard(0x5A);
    port::ScopedBackend installed{std::unique_ptr<port::Backend>(board)};
    panel::Form1 form;

    Panel() {
        form.Form_Load();
        form.show();
        for (int i = 0; i < 10; ++i) ui::PumpEvents();  // first paint
    }
};

using Clock = std::chrono::steady_clock;

constexpr std::size_t PassesPerRun = 2000;

// The board window and the grapher, sampling, beside the main window.
struct OtherWindows {
    board::BoardWindow boardWindow;
    grapher::Form2 grapher;

    explicit OtherWindows(Panel& p) : boardWindow(p.board->sim) {
        boardWindow.ShowBeside(p.form);
        grapher.Form_Load();
        grapher.show();
        grapher.Command1_Click();                       // "Inicio"
        for (int i = 0; i < 10; ++i) ui::PumpEvents();  // first paint
    }
};

// Times `loop` (which runs until `flag` is cleared) and a bare loop of `pumps` pumps a read, for
// the same number of passes, alternating so that both see the same machine.
void CompareWithBareLoop(benchmark::State& state, int pumps, panel::Flag panel::PanelState::*flag,
                         void (panel::Form1::*loop)(), bool changingInput,
                         bool besideOtherWindows = false) {
    Panel p;
    std::unique_ptr<OtherWindows> others;
    if (besideOtherWindows) others = std::make_unique<OtherWindows>(p);
    int next = 0;
    if (changingInput)
        p.board->sim.SetInputSource([&next] { return static_cast<port::Byte>(next++); });
    double loopSeconds = 0;
    double bareSeconds = 0;
    std::size_t passes = 0;
    for (auto _ : state) {
        p.board->readsLeft = PassesPerRun;
        p.board->stop = [&p, flag] { p.form.State.*flag = panel::False; };
        const auto t0 = Clock::now();
        (p.form.*loop)();
        const auto t1 = Clock::now();

        p.board->readsLeft = 0;
        for (std::size_t i = 0; i < PassesPerRun; ++i) {
            benchmark::DoNotOptimize(port::PortIn(888));
            for (int k = 0; k < pumps; ++k) ui::PumpEvents();
        }
        const auto t2 = Clock::now();

        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        loopSeconds += seconds;
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
        passes += PassesPerRun;
    }
    state.counters["passes/s"] = static_cast<double>(passes) / loopSeconds;
    state.counters["bare/s"] = static_cast<double>(passes) / bareSeconds;
    state.counters["ratio"] = loopSeconds / bareSeconds;
}

void BM_LoopInputMonitor(benchmark::State& state) {
    CompareWithBareLoop(state, 8, &panel::PanelState::ReadRun, &panel::Form1::Command22_Click,
                        false);
}
void BM_LoopInputMonitorChangingInput(benchmark::State& state) {
    CompareWithBareLoop(state, 8, &panel::PanelState::ReadRun, &panel::Form1::Command22_Click,
                        true);
}
void BM_LoopInputMonitorChangingInputBesideBoardAndGrapher(benchmark::State& state) {
    CompareWithBareLoop(state, 8, &panel::PanelState::ReadRun, &panel::Form1::Command22_Click, true,
                        true);
}
void BM_LoopThermometer(benchmark::State& state) {
    CompareWithBareLoop(state, 1, &panel::PanelState::ThermoRun, &panel::Form1::Command26_Click,
                        false);
}
void BM_LoopThermometerChangingInput(benchmark::State& state) {
    CompareWithBareLoop(state, 1, &panel::PanelState::ThermoRun, &panel::Form1::Command26_Click,
                        true);
}

BENCHMARK(BM_LoopInputMonitor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopInputMonitorChangingInput)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopInputMonitorChangingInputBesideBoardAndGrapher)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopThermometer)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopThermometerChangingInput)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
