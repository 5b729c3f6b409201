/*
 * Turns coil patterns into rotor movement by replaying the board's logged writes in order. A write
 * updates a copy of its port's registers, which gives the line levels, and each half of those
 * drives one rotor. A last pass takes the present state.
 */
#include "sim_board/stepper_rotor.h"

namespace sim {

using namespace port;
namespace {

constexpr int Eighths = 8;

// Where the coils pull the rotor, in eighths of a turn; -1 where they hold it in place.
int Pull(unsigned coils) {
    for (int k = 0; k < 4; ++k) {
        const unsigned one = 1u << k;
        // The wrap makes the last coil a neighbour of the first: coils 1001 match at k = 3 and
        // pull to 7.
        const unsigned next = 1u << ((k + 1) % 4);
        if (coils == one) return 2 * k;
        if (coils == (one | next)) return 2 * k + 1;
    }
    return -1;
}

}  // namespace

void StepperRotor::Drive(unsigned coils) {
    coils_ = coils & 0x0F;
    const int target = Pull(coils_);
    if (target < 0) return;
    // The shorter way round; from exactly opposite the pull has no side and the rotor stays.
    int move = ((target - position_) % Eighths + Eighths) % Eighths;
    if (move == 0 || move == Eighths / 2) return;
    // From 7 to 0 the move is 1, clockwise; from 0 to 7 it is 7, which becomes -1,
    // counterclockwise.
    if (move > Eighths / 2) move -= Eighths;
    position_ = target;
    ++steps_;
    lastTurn_ = move > 0 ? Turn::Clockwise : Turn::CounterClockwise;
}

BoardMotors::BoardMotors(const SimBoard& sim) : sim_(sim), followed_(sim.WriteCount()) {
    for (int i = 0; i < port::PortCount; ++i) {
        registers_[static_cast<std::size_t>(i)] = sim_.RegistersOf(i);
        Drive(i, sim_.DataLines(i));
    }
}

void BoardMotors::Follow() {
    const std::uint64_t oldest = sim_.OldestLoggedWrite();
    if (followed_ < oldest) {
        lost_ += oldest - followed_;
        followed_ = oldest;
    }
    for (; followed_ < sim_.WriteCount(); ++followed_) {
        const SimBoard::LoggedWrite& w = sim_.WriteAt(followed_);
        SimBoard::Registers& r = registers_[w.portIndex];
        (w.offset == DataOffset ? r.data : r.control) = w.value;
        Drive(w.portIndex, DataLinesAreInputs(r.control) ? sim_.BoardInput() : r.data);
    }
    // Writes lost from the log leave the register copies stale, so they are reloaded before the
    // next replay builds on them.
    for (int i = 0; i < port::PortCount; ++i) {
        registers_[static_cast<std::size_t>(i)] = sim_.RegistersOf(i);
        Drive(i, sim_.DataLines(i));
    }
}

void BoardMotors::Drive(int portIndex, Byte lines) {
    auto& motors = rotors_[static_cast<std::size_t>(portIndex)];
    motors[0].Drive(lines & 0x0Fu);
    motors[1].Drive(static_cast<unsigned>(lines) >> 4);
}

}  // namespace sim
