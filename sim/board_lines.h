#pragma once
// What the pin recorder needs to know of the simulated board beyond the register traffic: its
// registers as they are (another program sharing the board may have written them) and what it
// drives onto the data lines while they are inputs.

#include "port/pin_recorder.h"
#include "sim/sim_board.h"

namespace sim {

class SimBoardLines : public port::BoardLines {
  public:
    explicit SimBoardLines(const SimBoard& board) : board_(board) {}

    void Registers(int port, port::Byte& data, port::Byte& control) const override {
        const SimBoard::Registers& r = board_.RegistersOf(port);
        data = r.data;
        control = r.control;
    }
    port::Byte Input(int /*port*/) const override { return board_.BoardInput(); }
    // The board has no status inputs of its own yet: the status lines float. When it models
    // them, HasStatus() returns true and Status() reads the status register, and the timeline
    // and the VCD show S3-S7.

  private:
    const SimBoard& board_;
};

}  // namespace sim
