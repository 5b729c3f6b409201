#pragma once
// The simulated board behind PortOut/PortIn, with a countdown of reads after which a stop action
// runs once: a benchmark runs a loop handler for a known number of passes.

#include <cstddef>
#include <functional>

#include "port/backend.h"
#include "sim/sim_board.h"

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

}  // namespace bench_support
