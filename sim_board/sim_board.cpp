/*
 * Turns port addresses into register accesses. Out and In take the lock and pass on to OutHeld and
 * InHeld, which callers already holding it use directly. An accepted write is stored, logged,
 * counted and then announced to the listener, in that order.
 */
#include "sim_board/sim_board.h"

namespace sim {

using namespace port;

namespace {
constexpr Byte AbsentPort = 0xFF;
}  // namespace

SimBoard::SimBoard(Byte dip) : dip_(dip) {}

void SimBoard::Out(std::uint16_t address, std::uint8_t value) {
    int index = 0;
    int offset = 0;
    // Decoded before locking, so an absent address never waits for the lock.
    if (!DecodeRegister(address, index, offset)) return;
    const auto lock = Lock();
    OutHeld(address, value);
}

void SimBoard::OutHeld(std::uint16_t address, std::uint8_t value) {
    int index = 0;
    int offset = 0;
    if (!DecodeRegister(address, index, offset)) return;
    Registers& r = ports_[static_cast<std::size_t>(index)];
    if (offset == DataOffset) {
        r.data = value;
    } else if (offset == ControlOffset) {
        r.control = value;
    } else {
        // Leaves before the log, so the count stays put and no listener runs.
        return;  // the status register is read-only
    }
    const std::uint64_t n = writes_.load(std::memory_order_relaxed);
    // The mask wraps the index: write 4096 replaces write 0 in slot 0.
    log_[n & (WriteLogSize - 1)] = {static_cast<std::uint8_t>(index),
                                    static_cast<std::uint8_t>(offset), value};
    // Released after the entry is filled, so whoever reads the new count also sees that entry.
    writes_.store(n + 1, std::memory_order_release);
    // Runs under the lock, which isn't recursive: a listener calling Out or In would deadlock.
    if (changed_) changed_();
}

std::uint8_t SimBoard::In(std::uint16_t address) {
    int index = 0;
    int offset = 0;
    if (!DecodeRegister(address, index, offset)) return AbsentPort;
    const auto lock = Lock();
    return InHeld(address);
}

std::uint8_t SimBoard::InHeld(std::uint16_t address) const {
    int index = 0;
    int offset = 0;
    if (!DecodeRegister(address, index, offset)) return AbsentPort;
    switch (offset) {
        case DataOffset:
            return DataLines(index);
        case ControlOffset:
            return ports_[static_cast<std::size_t>(index)].control;
        default:
            return StatusRegister();
    }
}

Byte SimBoard::DataLines(int portIndex) const {
    const Registers& r = ports_.at(static_cast<std::size_t>(portIndex));
    return DataLinesAreInputs(r.control) ? BoardInput() : r.data;
}

// Control 0x0C gives 0x07: C0-C2 high, C3 low.
Byte SimBoard::ControlLines(int portIndex) const {
    return static_cast<Byte>(
        (ports_.at(static_cast<std::size_t>(portIndex)).control ^ ControlInvertMask) & 0x0F);
}

}  // namespace sim
