/*
 * Wraps the port backend in a recorder that takes ownership of it and then takes its place in
 * setup, so that whoever uses setup.backend afterwards goes through the recorder.
 */
#include "app/recording.h"

#include "sim_board/board_lines.h"
#include "sim_board/sim_board.h"

namespace app {

port::PinRecorder* AddPinRecorder(PortSetup& setup, const Options& options,
                                  std::unique_ptr<port::VcdFile> vcd,
                                  std::chrono::steady_clock::time_point start) {
    if (!setup.sim && !vcd) return nullptr;
    std::unique_ptr<port::BoardLines> lines;
    if (setup.sim) lines = std::make_unique<sim::SimBoardLines>(*setup.sim);
    auto recorder =
        std::make_unique<port::PinRecorder>(std::move(setup.backend), start, std::move(lines));
    // Taken before the move below empties recorder; it stays valid while setup.backend holds the
    // object.
    port::PinRecorder* r = recorder.get();
    if (vcd) r->RecordTo(std::move(vcd), BackendName(options.backend));
    setup.backend = std::move(recorder);
    return r;
}

}  // namespace app
