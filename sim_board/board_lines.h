#pragma once
// What the pin recorder needs to know of the simulated board beyond the register traffic: its
// registers as they are (another program sharing the board may have written them), what it
// drives onto the data lines while they are inputs and what its 5-way DIP switch puts on the
// status lines.
//
// The board server's thread writes the registers too: a look at the board (the recorder's
// Observe) is taken under the board's Lock().

#include "record/pin_recorder.h"
#include "sim_board/sim_board.h"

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
    // The one 5-way switch drives the status lines of the three ports alike, as a read of
    // base + 1 of any of them returns it.
    bool HasStatus() const override { return true; }
    port::Byte Status(int /*port*/) const override { return board_.StatusRegister(); }

  private:
    const SimBoard& board_;
};

}  // namespace sim
