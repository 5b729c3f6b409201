// The simulated board as its window shows it, without a window: the levels at the pins, the
// board's input, the write log and the stepper rotors.

#include <gtest/gtest.h>

#include <vector>

#include "sim_board/sim_board.h"
#include "sim_board/stepper_rotor.h"

using sim::BoardMotors;
using sim::SimBoard;
using sim::StepperRotor;
using Turn = sim::StepperRotor::Turn;

TEST(BoardPins, ControlLinesAreTheRegisterWithBitsZeroOneAndThreeInverted) {
    struct Case {
        int control;
        int lines;
    };
    // Inverting bits 0, 1 and 3 is an exclusive or with 11, and the bits above the low four never
    // reach the lines: 0x0C gives 12 ^ 11 = 7, and 0xFF gives 15 ^ 11 = 4.
    for (const Case c : {Case{port::ControlIdle, 0}, Case{port::ControlByte(15), 15},
                         Case{port::ControlByte(8), 8}, Case{port::ControlByte(4), 4},
                         Case{port::ControlByte(1), 1}, Case{port::ControlReadMode, 0}, Case{0, 11},
                         Case{0x0C, 7}, Case{0xFF, 4}}) {
        SimBoard sim;
        sim.Out(956 + 2, static_cast<port::Byte>(c.control));
        EXPECT_EQ(sim.ControlLines(1), c.lines) << "control " << c.control;
        // The write went to port 1 only, so port 0 must still show its starting state, whatever
        // the case.
        EXPECT_EQ(sim.ControlLines(0), 7) << "LPT1 keeps the state a PC's BIOS leaves";
    }
}

TEST(BoardPins, DataLinesCarryTheRegisterOrTheBoardsInput) {
    SimBoard sim(5);
    sim.Out(888, 0xA0);
    sim.Out(890, port::ControlIdle);
    EXPECT_EQ(sim.DataLines(0), 0xA0);
    // From here the data register's 0xA0 no longer shows at the pins; the input does, starting
    // with the 5 given to the constructor.
    sim.Out(890, port::ControlReadMode);
    EXPECT_EQ(sim.DataLines(0), 5);
    sim.SetDip(0x81);
    EXPECT_EQ(sim.DataLines(0), 0x81);
    port::Byte converter = 200;
    // While a source is set it wins over the DIP switch. It is asked at each look, so changing the
    // captured variable is enough to change the next read.
    sim.SetInputSource([&converter] { return converter; });
    EXPECT_EQ(sim.DataLines(0), 200);
    converter = 17;
    EXPECT_EQ(sim.In(888), 17);
    // An empty source hands the lines back to the DIP switch, which has kept its 0x81 meanwhile.
    sim.SetInputSource({});
    EXPECT_EQ(sim.DataLines(0), 0x81);
    // The other ports keep their own direction.
    sim.Out(632, 0x3C);
    sim.Out(634, port::ControlIdle);
    EXPECT_EQ(sim.DataLines(2), 0x3C);
}

TEST(BoardWriteLog, KeepsTheLastWritesInOrder) {
    SimBoard sim;
    sim.Out(888, 1);
    sim.Out(889, 99);   // the status register takes no write
    sim.Out(1234, 99);  // no port there
    sim.Out(634, 43);
    // Only writes that a port register accepts are numbered, so two of the four count.
    ASSERT_EQ(sim.WriteCount(), 2u);
    EXPECT_EQ(sim.OldestLoggedWrite(), 0u);
    const SimBoard::LoggedWrite& first = sim.WriteAt(0);
    const SimBoard::LoggedWrite& second = sim.WriteAt(1);
    // Both references are checked before the loop below pushes their writes out of the log.
    EXPECT_EQ((std::vector<int>{first.portIndex, first.offset, first.value}),
              (std::vector<int>{0, 0, 1}));
    EXPECT_EQ((std::vector<int>{second.portIndex, second.offset, second.value}),
              (std::vector<int>{2, 2, 43}));
    for (std::uint64_t i = 0; i < SimBoard::WriteLogSize + 10; ++i)
        sim.Out(956, static_cast<port::Byte>(i));
    // Writes keep their running number when older ones drop out: 2 + WriteLogSize + 10 were made,
    // so the oldest one kept is number 12.
    EXPECT_EQ(sim.OldestLoggedWrite(), 12u);
    EXPECT_EQ(sim.WriteAt(sim.WriteCount() - 1).value,
              static_cast<port::Byte>(SimBoard::WriteLogSize + 9));
}

TEST(StepperRotor, StepsAndDirectionFromTheCoilSequence) {
    struct Case {
        const char* what;
        std::vector<unsigned> coils;
        std::uint64_t steps;
        Turn turn;
        int position;  // eighths of a turn
    };
    // A new rotor rests at 0, on coil 1; coils 2, 4 and 8 pull to 2, 4 and 6, and two neighbours
    // to the point between. A half step counts as one step, and a reversal adds to the count: 1,
    // 2, 4, 2 moves through 2, 4 and 2, which is 3 steps.
    const Case cases[] = {
        {"Derecha, wave drive", {1, 2, 4, 8, 1}, 4, Turn::Clockwise, 0},
        {"Izquierda from rest on coil 1", {1, 8, 4, 2}, 3, Turn::CounterClockwise, 2},
        {"a single coil holds", {1, 1, 1}, 0, Turn::None, 0},
        {"no coil: the rotor stays", {2, 0, 2}, 1, Turn::Clockwise, 2},
        {"opposite coil: no side to turn to", {1, 4}, 0, Turn::None, 0},
        {"two neighbouring coils: half steps", {1, 3, 2, 6}, 3, Turn::Clockwise, 3},
        {"coils 4 and 1 pull between them", {9}, 1, Turn::CounterClockwise, 7},
        {"reversal", {1, 2, 4, 2}, 3, Turn::CounterClockwise, 2},
        {"three coils hold", {2, 7}, 1, Turn::Clockwise, 2},
    };
    for (const Case& c : cases) {
        StepperRotor rotor;
        for (unsigned coils : c.coils) rotor.Drive(coils);
        EXPECT_EQ(rotor.Steps(), c.steps) << c.what;
        EXPECT_EQ(rotor.LastTurn(), c.turn) << c.what;
        EXPECT_EQ(rotor.Position(), c.position) << c.what;
        // The coils are those last driven, even when they did not move the rotor.
        EXPECT_EQ(rotor.Coils(), c.coils.back()) << c.what;
    }
}

TEST(BoardMotors, CountEveryCoilChangeBetweenTwoLooks) {
    SimBoard sim;
    BoardMotors motors(sim);
    // Motor 2 "Izquierda" on LPT1 for 1000 steps, then motor 1 "Derecha" for 3, all between looks.
    const port::Byte left[] = {16, 128, 64, 32};
    // Motor 2 hangs on the high four bits, so these bytes drive its coils 1, 8, 4, 2 while motor 1
    // has none energised and stays at rest.
    for (int i = 0; i < 1000; ++i) sim.Out(888, left[i % 4]);
    // These values clear the high bits: motor 2 keeps its position, count and last turn.
    for (port::Byte coil : {1, 2, 4}) sim.Out(888, coil);
    motors.Follow();
    EXPECT_EQ(motors.Rotor(0, 1).Steps(), 999u);  // the first coil is where the rotor rests
    EXPECT_EQ(motors.Rotor(0, 1).LastTurn(), Turn::CounterClockwise);
    EXPECT_EQ(motors.Rotor(0, 0).Steps(), 2u);
    EXPECT_EQ(motors.Rotor(0, 0).LastTurn(), Turn::Clockwise);
    EXPECT_EQ(motors.Rotor(1, 0).Steps(), 0u);
    EXPECT_EQ(motors.LostWrites(), 0u);
}

TEST(BoardMotors, EachPortHasItsOwnMotorsAndInputsDriveThem) {
    SimBoard sim;
    BoardMotors motors(sim);
    sim.Out(956, 1);
    sim.Out(956, 2);
    sim.Out(890, port::ControlReadMode);
    sim.SetDip(2);  // no write: the DIP switch drives the lines while they are inputs
    motors.Follow();
    EXPECT_EQ(motors.Rotor(1, 0).Steps(), 1u);
    // LPT1 had no data write, so this step comes from the lines as Follow finds them: the DIP
    // value 2 pulls the rotor from rest to coil 2.
    EXPECT_EQ(motors.Rotor(0, 0).Steps(), 1u);
    EXPECT_EQ(motors.Rotor(0, 0).Coils(), 2u);
    EXPECT_EQ(motors.Rotor(2, 0).Steps(), 0u);
}

TEST(BoardMotors, WritesThatLeftTheLogAreCountedAsLost) {
    SimBoard sim;
    BoardMotors motors(sim);
    // The excess must be a multiple of 4 for the step count below: with 101 writes lost, the first
    // one kept would energise coil 2 and add a step.
    const std::uint64_t total = SimBoard::WriteLogSize + 100;
    for (std::uint64_t i = 0; i < total; ++i) sim.Out(888, static_cast<port::Byte>(1u << (i % 4)));
    motors.Follow();
    EXPECT_EQ(motors.LostWrites(), 100u);
    // The first write kept energises coil 1, where the rotor still rests.
    EXPECT_EQ(motors.Rotor(0, 0).Steps(), SimBoard::WriteLogSize - 1);
    EXPECT_EQ(motors.Rotor(0, 0).Coils(), 1u << ((total - 1) % 4));
}
