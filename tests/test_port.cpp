// The port layer: register model, the simulated board and the port trace.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "port/port.h"
#include "port/trace.h"
#include "sim_board/sim_board.h"

using sim::SimBoard;

TEST(Registers, ControlRegisterIsBasePlusTwoForEachPort) {
    EXPECT_EQ(port::ControlRegister(888), 890);
    EXPECT_EQ(port::ControlRegister(956), 958);
    EXPECT_EQ(port::ControlRegister(632), 634);
    EXPECT_EQ(port::DataRegister(956), 956);
}

// The sum is held to the signed 16-bit range: 32765 + 2 = 32767 is the last that fits, and 32766 +
// 2 = 32768 throws instead of wrapping to a negative address.
TEST(Registers, ControlAddressSumTrapsAt16Bits) {
    EXPECT_EQ(port::ControlRegister(32765), 32767);
    EXPECT_THROW(port::ControlRegister(32766), rt::OverflowError);
}

// The pairs follow byte = latch XOR 11, which flips bits 0, 1 and 3 and passes bit 2 straight: 5
// (0101) XOR 11 (1011) = 14 (1110). Latch 0 gives 11, the idle code.
TEST(Registers, ControlByteUndoesThePinInversion) {
    struct Case {
        int latch;
        int byte;
    };
    for (const Case c :
         {Case{0, 11}, Case{15, 4}, Case{8, 3}, Case{1, 10}, Case{5, 14}, Case{7, 12}}) {
        EXPECT_EQ(port::ControlByte(c.latch), c.byte) << "latch " << c.latch;
    }
    EXPECT_EQ(port::ControlByte(0), port::ControlIdle);
    EXPECT_THROW(port::ControlByte(300), rt::OverflowError);
    EXPECT_THROW(port::ControlByte(-1), rt::OverflowError);
}

// The two codes differ in the direction of the data lines, so going from one to the other leaves
// the four control pins alone. Latch 15 is the opposite case: its byte, 4, drives all four high.
TEST(Registers, FixedCodesPutEveryControlPinLow) {
    for (int line = 0; line < 4; ++line) {
        EXPECT_FALSE(port::ControlPinHigh(port::ControlIdle, line));
        EXPECT_FALSE(port::ControlPinHigh(port::ControlReadMode, line));
        EXPECT_TRUE(port::ControlPinHigh(port::ControlByte(15), line));
    }
    EXPECT_TRUE(port::DataLinesAreInputs(port::ControlReadMode));
    EXPECT_FALSE(port::DataLinesAreInputs(port::ControlIdle));
}

// The template argument sets the range, not the type of the literals: 255 + 1 = 256 is a valid int
// but throws as a std::uint8_t.
TEST(CheckedArithmetic, ByteArithmeticTrapsInsteadOfWrapping) {
    EXPECT_EQ(rt::CheckedAdd<std::uint8_t>(254, 1), 255);
    EXPECT_THROW(rt::CheckedAdd<std::uint8_t>(255, 1), rt::OverflowError);
    EXPECT_THROW(rt::CheckedSub<std::uint8_t>(0, 1), rt::OverflowError);
    EXPECT_THROW(rt::CheckedAdd<std::int32_t>(2147483647, 1), rt::OverflowError);
    EXPECT_EQ(rt::OverflowError().number(), 6);
}

// The DIP switch is set to 5 so that a read taken from the switch instead of the register would
// show as 5.
TEST(SimBoard, ReadsBackTheDataRegisterWhileTheLinesAreOutputs) {
    SimBoard sim(5);
    sim.Out(890, port::ControlIdle);
    sim.Out(888, 0xA5);
    EXPECT_EQ(sim.In(888), 0xA5);
}

TEST(SimBoard, ReadsTheDipSwitchWhileTheLinesAreInputs) {
    SimBoard sim(5);
    sim.Out(888, 0xA5);
    sim.Out(890, port::ControlReadMode);
    EXPECT_EQ(sim.In(888), 5);
    sim.SetDip(200);
    EXPECT_EQ(sim.In(888), 200);
    sim.Out(890, port::ControlIdle);  // outputs again: the register's byte is back on the lines
    EXPECT_EQ(sim.In(888), 0xA5);
}

// Port 632 reads its 9 back with no control byte written first, so a new board starts with its
// data lines as outputs. Index 0 is the port at 888, index 1 the one at 956.
TEST(SimBoard, ThePortsAreIndependent) {
    SimBoard sim(7);
    sim.Out(956, 3);
    sim.Out(958, port::ControlReadMode);
    sim.Out(632, 9);
    EXPECT_EQ(sim.In(956), 7);
    EXPECT_EQ(sim.In(632), 9);
    EXPECT_EQ(sim.RegistersOf(1).data, 3);
    EXPECT_EQ(sim.RegistersOf(1).control, port::ControlReadMode);
    EXPECT_EQ(sim.RegistersOf(0).data, 0);
}

TEST(SimBoard, AnAddressNoPortDecodesIsAnAbsentPort) {
    SimBoard sim(0);
    const std::uint64_t before = sim.WriteCount();
    // These include the neighbours of each block of three registers, such as 887 and 891 around
    // 888 to 890.
    for (std::uint16_t address : {0, 887, 891, 955, 959, 631, 635, 0xD010, 0xFFFF}) {
        sim.Out(address, 0x12);
        EXPECT_EQ(sim.In(address), 255) << address;
    }
    EXPECT_EQ(sim.WriteCount(), before);
    EXPECT_EQ(sim.RegistersOf(0).data, 0);
}

TEST(PortOperations, ReachTheInstalledBackend) {
    {
        // ScopedBackend puts the earlier backend back at the closing brace; the DIP values, 42
        // here and 0 outside, tell which board answered.
        const port::ScopedBackend installed(std::make_unique<SimBoard>(42));
        port::PortOut(890, port::ControlReadMode);
        EXPECT_EQ(port::PortIn(888), 42);
    }
    // The previous board is back: its DIP switch reads 0.
    port::PortOut(890, port::ControlReadMode);
    EXPECT_EQ(port::PortIn(888), 0);
}

TEST(PortTrace, WritesOneFlushedLinePerWriteAndNoReads) {
    const std::string path = ::testing::TempDir() + "/trace_test.txt";
    std::remove(path.c_str());
    {
        port::TraceBackend trace(
            std::make_unique<SimBoard>(0),
            std::make_unique<port::TraceFile>(path, std::chrono::steady_clock::now()));
        trace.Out(890, 11);
        trace.In(888);
        trace.Out(888, 0);
        // Already on disk while the backend is still alive.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        // The first number is matched but not compared; the address and the value are captured as
        // groups 2 and 3.
        const std::regex line(R"((\d+) OUT (\d+) (\d+)\n)");
        const std::string s = text.str();
        std::vector<std::string> pairs;
        for (auto it = std::sregex_iterator(s.begin(), s.end(), line); it != std::sregex_iterator();
             ++it) {
            pairs.push_back((*it)[2].str() + " " + (*it)[3].str());
        }
        EXPECT_EQ(pairs, (std::vector<std::string>{"890 11", "888 0"}));
        // Counting newlines catches a line the pattern would pass over, such as one logged for the
        // read.
        EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 2);
    }
    std::remove(path.c_str());
}

TEST(PortTrace, AnUnwritableFileIsReportedWithItsReason) {
    try {
        port::TraceFile file("/nonexistent-dir/trace.txt", std::chrono::steady_clock::now());
        FAIL() << "opened an impossible path";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/trace.txt"), std::string::npos);
    }
}
