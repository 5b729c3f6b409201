#include "app/adapter_board.h"

#include "port/registers.h"

namespace app {

AdapterBoard::AdapterBoard(std::unique_ptr<port::AdapterBackend> adapter)
    : adapter_(std::move(adapter)) {
    // The registers as the adapter starts, which the panel's start-up writes leave them.
    board_.Out(port::ControlRegister(port::LPT1Base), port::ControlIdle);
    board_.Out(port::DataRegister(port::LPT1Base), 0);
    forwarded_ = board_.WriteCount();
    board_.SetInputSource([this] { return adapter_->In(port::DataRegister(port::LPT1Base)); });
    board_.SetStatusSource([this] {
        return adapter_->In(static_cast<std::uint16_t>(port::LPT1Base + port::StatusOffset));
    });
    board_.SetChangeListener([this] { Forward(); });
}

AdapterBoard::~AdapterBoard() {
    board_.SetChangeListener({});
    board_.SetInputSource({});
    board_.SetStatusSource({});
}

void AdapterBoard::Out(std::uint16_t address, std::uint8_t value) {
    int index = 0;
    int offset = 0;
    if (!port::DecodeRegister(address, index, offset) || index != 0) return;
    board_.Out(address, value);
}

std::uint8_t AdapterBoard::In(std::uint16_t address) {
    int index = 0;
    int offset = 0;
    if (!port::DecodeRegister(address, index, offset) || index != 0) return 255;
    return board_.In(address);
}

// Every write since the last look, in order: the listener runs after each one, so the board's
// log (4096 writes) always holds them.
void AdapterBoard::Forward() {
    const std::uint64_t writes = board_.WriteCount();
    for (; forwarded_ < writes; ++forwarded_) {
        const sim::SimBoard::LoggedWrite& w = board_.WriteAt(forwarded_);
        if (w.portIndex != 0) continue;
        adapter_->Out(static_cast<std::uint16_t>(port::LPT1Base + w.offset), w.value);
    }
}

}  // namespace app
