#pragma once
// The simulated board shared with the user's own programs: the board server on its socket, and
// the trace of their writes when the panel traces its own, and their writes in the pin
// recorder, each as it happens.

#include <memory>
#include <string>

#include "port/trace.h"
#include "record/pin_recorder.h"
#include "sim_board/board_server.h"

namespace app {

class BoardSharing {
  public:
    // Starts serving the board at the socket path (the default one when empty). A socket that
    // another panel serves, or one that cannot be made, is said in one line on stderr, and the
    // panel runs without sharing its board. The outside programs' writes go to the panel's own
    // trace, when it has one.
    // trace, when it has one. The recorder, when given, outlives the sharing.
    BoardSharing(sim::SimBoard& board, std::shared_ptr<port::TraceFile> trace,
                 std::string path = {}, port::PinRecorder* recorder = nullptr);

    // The server while it serves; null when the board is not shared.
    sim::BoardServer* Server() const { return serving_ ? server_.get() : nullptr; }

  private:
    std::shared_ptr<port::TraceFile> trace_;  // outlives the server, whose thread writes it
    std::unique_ptr<sim::BoardServer> server_;
    bool serving_ = false;
};

}  // namespace app
