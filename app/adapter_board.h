#pragma once
// The real board on the USB adapter, shared with the user's own programs as the simulated board
// is: a simulated board's registers stand for the adapter's, every write to them (the panel's,
// and those of programs under trainer-board-run through the board server) is carried out on the
// adapter in the order made, under the board's lock, and what the real board drives (the data
// lines while they are inputs, the status lines) is read from the adapter.
//
// LPT1 is the adapter. LPT2 and LPT3 have no board: the panel's writes to them go nowhere and its
// reads give 255, as with the adapter alone; an outside program's are kept by the registers.

#include <cstdint>
#include <memory>

#include "port/backend.h"
#include "port/linux/adapter_backend.h"
#include "sim_board/sim_board.h"

namespace app {

class AdapterBoard : public port::Backend {
  public:
    explicit AdapterBoard(std::unique_ptr<port::AdapterBackend> adapter);
    ~AdapterBoard() override;
    AdapterBoard(const AdapterBoard&) = delete;
    AdapterBoard& operator=(const AdapterBoard&) = delete;

    void Out(std::uint16_t address, std::uint8_t value) override;
    std::uint8_t In(std::uint16_t address) override;

    // The board to share (sim::BoardServer serves it).
    sim::SimBoard& Board() { return board_; }
    port::AdapterBackend& Adapter() { return *adapter_; }

  private:
    void Forward();  // with the board's lock held

    std::unique_ptr<port::AdapterBackend> adapter_;
    sim::SimBoard board_;
    std::uint64_t forwarded_ = 0;  // the board's writes carried out on the adapter
};

}  // namespace app
