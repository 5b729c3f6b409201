#pragma once
// The simulated board's stepper motors. A rotor turns to the energised coils: one coil pulls it
// to that coil, two neighbouring coils to the point between them; any other pattern (none,
// opposite coils, three or four) leaves it where it is. Coil k sits at k quarter turns
// clockwise, so the sequence 1, 2, 3, 4 ("Derecha") turns it clockwise, one step per change of
// energised coil in wave drive.

#include <array>
#include <cstdint>

#include "sim_board/sim_board.h"

namespace sim {

class StepperRotor {
  public:
    enum class Turn { None, Clockwise, CounterClockwise };

    // Drives the rotor with its four coil lines, bit k = coil k + 1.
    void Drive(unsigned coils);

    unsigned Coils() const { return coils_; }
    // Where the rotor points, in eighths of a turn clockwise from coil 1 (0-7).
    int Position() const { return position_; }
    // Steps taken so far, and the direction of the last one.
    std::uint64_t Steps() const { return steps_; }
    Turn LastTurn() const { return lastTurn_; }

    bool operator==(const StepperRotor&) const = default;

  private:
    unsigned coils_ = 0;
    int position_ = 0;
    std::uint64_t steps_ = 0;
    Turn lastTurn_ = Turn::None;
};

// The two motors of the board on each simulated port: motor 1 on D0-D3, motor 2 on D4-D7. They
// follow the board's write log, so every coil change counts even when the display looks only
// sixty times a second; nothing is added to a port access.
class BoardMotors {
  public:
    // The rotors start at rest on whatever the lines carry now.
    explicit BoardMotors(const SimBoard& sim);

    // Turns the rotors through every write since the last call, then to the lines' present
    // levels (the board's input may have changed without a write).
    void Follow();

    const StepperRotor& Rotor(int portIndex, int motor) const {
        return rotors_.at(static_cast<std::size_t>(portIndex)).at(static_cast<std::size_t>(motor));
    }
    // Writes that left the log before they could be followed (a display stalled for thousands
    // of writes); their coil changes are not counted.
    std::uint64_t LostWrites() const { return lost_; }

  private:
    void Drive(int portIndex, Byte lines);

    const SimBoard& sim_;
    std::array<SimBoard::Registers, port::PortCount> registers_{};
    std::array<std::array<StepperRotor, 2>, port::PortCount> rotors_{};
    std::uint64_t followed_ = 0;
    std::uint64_t lost_ = 0;
};

}  // namespace sim
