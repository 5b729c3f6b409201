#include "app/backend_choice.h"

#include "port/sim_board.h"

namespace app {

PortSetup MakePortSetup(const Options& options, std::unique_ptr<port::TraceFile> trace) {
    PortSetup setup;
    auto sim = std::make_unique<port::SimBoard>(static_cast<port::Byte>(options.dip));
    setup.sim = sim.get();
    setup.backend = std::move(sim);
    if (trace) {
        setup.backend = std::make_unique<port::TraceBackend>(std::move(setup.backend), std::move(trace));
    }
    return setup;
}

}  // namespace app
