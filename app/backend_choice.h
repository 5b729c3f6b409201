#pragma once
// Builds the port backend that the options ask for, with the trace around it if asked.

#include <memory>

#include "app/options.h"
#include "port/backend.h"
#include "port/linux/linux_io.h"
#include "port/trace.h"

namespace sim {
class SimBoard;
}

namespace app {

struct PortSetup {
    std::unique_ptr<port::Backend> backend;  // what PortOut and PortIn reach
    sim::SimBoard* sim = nullptr;            // the simulated board, when it is the backend
    sim::SimBoard* shared = nullptr;  // the adapter's registers, shared with outside programs
};

// Starts the backend the options name; throws port::StartError if it cannot start. The trace file,
// when given, is already open and goes around the backend. The ppdev and direct backends make
// their system calls through io (tests pass a fake), or through the real ones if it is null; with
// the real ones, the process has no capability left when this returns or throws (see
// app/privileges.h): whatever runs after it, Qt's plugins included, runs without.
PortSetup MakePortSetup(const Options& options, std::shared_ptr<port::TraceFile> trace,
                        std::unique_ptr<port::LinuxIo> io = nullptr);

}  // namespace app
