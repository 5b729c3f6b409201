#pragma once
// The simulated board behind PortOut/PortIn, with a countdown of reads after which a stop action
// runs once: a benchmark runs a loop handler for a known number of passes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <functional>

#include "panel/form1.h"
#include "port/backend.h"
#include "sim_board/sim_board.h"

namespace bench_support {

class StoppingBoard : public port::Backend {
  public:
    explicit StoppingBoard(port::Byte dip = 0) : sim(dip) {}
    void Out(std::uint16_t address, std::uint8_t value) override { sim.Out(address, value); }
    std::uint8_t In(std::uint16_t address) override {
        const std::uint8_t v = sim.In(address);
        if (readsLeft != 0 && --readsLeft == 0) stop();
        return v;
    }
    sim::SimBoard sim;
    std::size_t readsLeft = 0;
    std::function<void()> stop;
};

// Runs the input monitor ("Lectura ") for 20,000 passes an iteration and reports its passes per
// second: the board stops it after that many reads.
inline void MeasureInputMonitor(benchmark::State& state, panel::Form1& form, StoppingBoard& b) {
    constexpr std::size_t Passes = 20000;
    std::size_t passes = 0;
    double seconds = 0;
    for (auto _ : state) {
        b.readsLeft = Passes;
        b.stop = [&form] { form.State.ReadRun = panel::False; };
        const auto t0 = std::chrono::steady_clock::now();
        form.Command22_Click();
        const double run =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(run);
        seconds += run;
        passes += Passes;
    }
    state.counters["passes/s"] = static_cast<double>(passes) / seconds;
}

}  // namespace bench_support
