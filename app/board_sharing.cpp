#include "app/board_sharing.h"

#include <cstdio>

#include "app/end_files.h"
#include "rt/said.h"
#include "sim_board/board_protocol.h"

namespace app {

BoardSharing::BoardSharing(sim::SimBoard& board, std::shared_ptr<port::TraceFile> trace,
                           std::string path, port::PinRecorder* recorder)
    : trace_(std::move(trace)) {
    if (path.empty()) path = sim::protocol::DefaultSocketPath();
    // On the server's threads, after each outside write, with the board held still (the
    // server holds its lock), as the recorder wants it for looking at the board.
    sim::BoardServer::WriteObserver observer;
    if (trace_ || recorder) {
        observer = [trace = trace_.get(), recorder](std::uint16_t address, std::uint8_t value,
                                                    pid_t pid) {
            if (recorder) recorder->OutsideWrite(address, value);
            if (trace) trace->WriteOutFrom(address, value, pid);
        };
    }
    server_ = std::make_unique<sim::BoardServer>(board, path, std::move(observer));
    switch (server_->Listen()) {
        case sim::BoardServer::Start::Serving:
            serving_ = true;
            // The server removes it as it goes; the program may end without that (quick_exit).
            RemoveAtEnd(path);
            break;
        case sim::BoardServer::Start::Taken:
            std::fprintf(stderr, "trainer-panel: %s%s\n", server_->Error().c_str(),
                         rt::Said("; this panel's board is not shared",
                                  "; la tarjeta de este panel no se comparte")
                             .c_str());
            break;
        case sim::BoardServer::Start::Failed:
            std::fprintf(
                stderr, "trainer-panel: %s%s\n",
                rt::Said("the board is not shared: ", "la tarjeta no se comparte: ").c_str(),
                server_->Error().c_str());
            break;
    }
}

}  // namespace app
