/*
 * Turns the options into a started backend: the simulated board, the adapter behind a board that
 * can be shared, or a direct or ppdev port. The backend goes into PortSetup, with a plain pointer
 * to its board where it has one, and a given trace is wrapped around it last. On the real system,
 * privileges are dropped once the backend has started or has failed with StartError.
 */
#include "app/backend_choice.h"

#include "app/adapter_board.h"
#include "app/privileges.h"
#include "port/linux/adapter_backend.h"
#include "port/linux/direct_backend.h"
#include "port/linux/ppdev_backend.h"
#include "sim_board/sim_board.h"

namespace app {
namespace {

std::unique_ptr<port::Backend> StartRealPort(const Options& options,
                                             std::unique_ptr<port::LinuxIo> io) {
    if (!io) io = port::MakeLinuxIo();
    if (options.backend == BackendKind::Direct)
        return std::make_unique<port::DirectBackend>(std::move(io));
    return std::make_unique<port::PpdevBackend>(std::move(io), options.ppdev);
}

}  // namespace

PortSetup MakePortSetup(const Options& options, std::shared_ptr<port::TraceFile> trace,
                        std::unique_ptr<port::LinuxIo> io) {
    PortSetup setup;
    // Read before io is moved from: a null io means the real system, while a caller's own io
    // leaves the process's privileges alone.
    const bool realSystem = !io;
    if (options.backend != BackendKind::Sim) {
        try {
            if (options.backend == BackendKind::Adapter) {
                // The real board behind the adapter is shared as the simulated one is.
                auto board = std::make_unique<AdapterBoard>(std::make_unique<port::AdapterBackend>(
                    port::MakeSerialIo(), options.adapterDevice, options.language == "en"));
                setup.shared = &board->Board();
                setup.backend = std::move(board);
            } else {
                setup.backend = StartRealPort(options, std::move(io));
            }
        } catch (const port::StartError&) {
            if (realSystem) DropPrivileges();
            throw;
        }
    } else {
        auto sim = std::make_unique<sim::SimBoard>(static_cast<port::Byte>(options.dip));
        // Taken before the move; the board keeps its address when the trace wraps its owner.
        setup.sim = sim.get();
        setup.backend = std::move(sim);
    }
    if (trace) {
        setup.backend =
            std::make_unique<port::TraceBackend>(std::move(setup.backend), std::move(trace));
    }
    if (realSystem) DropPrivileges();
    return setup;
}

}  // namespace app
