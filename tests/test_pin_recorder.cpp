// The pin history and the recorder that feeds it: samples packed and found by time, the oldest
// going first; the levels that register traffic gives on the simulated board (with its lines
// looked at) and on a port known only from the traffic, with unknown lines.

#include <gtest/gtest.h>

#include <memory>

#include "record/pin_history.h"
#include "record/pin_recorder.h"
#include "record/vcd.h"
#include "sim_board/board_lines.h"
#include "sim_board/sim_board.h"

using port::AllPins;
using port::PinHistory;
using port::PinRecorder;
using port::PortPins;

namespace {

constexpr std::uint32_t Dir = 1u << port::LineDir;
std::uint32_t C(unsigned lines) {
    return lines << port::LineC0;
}

// S3-S7 at the pins, from the lines' own numbers.
std::uint32_t S(int line) {
    return 1u << (port::LineS3 + line - 3);
}

// A recorder on a simulated board whose clock the test sets, its 5-way switch set before the
// recorder starts.
struct SimRecorder {
    explicit SimRecorder(port::Byte dip = 0, port::Byte statusSwitch = 0) {
        auto board = std::make_unique<sim::SimBoard>(dip);
        board->SetStatusSwitch(statusSwitch);
        sim = board.get();
        recorder = std::make_unique<PinRecorder>(std::move(board), std::chrono::steady_clock::now(),
                                                 std::make_unique<sim::SimBoardLines>(*sim),
                                                 [this] { return now; });
    }
    std::uint64_t now = 0;
    sim::SimBoard* sim = nullptr;
    std::unique_ptr<PinRecorder> recorder;
};

}  // namespace

TEST(PinHistory, KeepsEachPortsLinesAndUnknownGroupsApart) {
    const AllPins pins = {PortPins{0x3FFFF, 0}, PortPins{0x00A5 | C(0x9), port::UnknownStatus},
                          PortPins{0, port::UnknownAll}};
    const port::PinSample s(123456789012ull, pins);
    EXPECT_EQ(s.Us(), 123456789012ull);
    EXPECT_EQ(s.All(), pins);
    EXPECT_EQ(s.Pins(1).Data(), 0xA5);
    EXPECT_EQ(s.Pins(1).Control(), 0x9);
    EXPECT_FALSE(s.Pins(1).Known(port::LineS3));
    EXPECT_TRUE(s.Pins(1).Known(port::LineDir));
    EXPECT_FALSE(s.Pins(2).Known(port::LineD0));
}

TEST(PinHistory, FindsTheStateInEffectAtATime) {
    PinHistory h;
    EXPECT_FALSE(h.PinsAt(0));
    const auto data = [](port::Byte d) { return AllPins{PortPins{d, 0}, {}, {}}; };
    h.Append(100, data(1));
    h.Append(200, data(2));
    h.Append(200, data(3));  // two changes in one microsecond: the last stands
    h.Append(150, data(4));  // an earlier time is taken as the last one
    struct Case {
        std::uint64_t us;
        int data;  // -1: before the history
    };
    for (const Case c : {Case{99, -1}, {100, 1}, {199, 1}, {200, 4}, {1000000, 4}}) {
        SCOPED_TRACE(c.us);
        const std::optional<AllPins> at = h.PinsAt(c.us);
        EXPECT_EQ(at.has_value(), c.data >= 0);
        if (at) {
            EXPECT_EQ((*at)[0].Data(), c.data);
        }
    }
    EXPECT_EQ(h.FirstAfter(150), 1u);
    EXPECT_EQ(h.At(3).Us(), 200u);
}

TEST(PinHistory, DropsTheOldestWhenFull) {
    PinHistory h;
    const std::uint64_t total = PinHistory::Capacity + 10;
    for (std::uint64_t n = 0; n < total; ++n)
        h.Append(n * 2, AllPins{PortPins{static_cast<std::uint32_t>(n & 0xFF), 0}, {}, {}});
    EXPECT_EQ(h.Begin(), 10u);
    EXPECT_EQ(h.End(), total);
    EXPECT_EQ(h.At(h.Begin()).Us(), 20u);
    EXPECT_FALSE(h.PinsAt(19));
    EXPECT_EQ((*h.PinsAt(21))[0].Data(), 10);
    EXPECT_EQ(h.FirstAfter((total - 1) * 2), total);
}

// Port accesses on the simulated board, each at a new microsecond, and the pins of LPT1 after
// each: the inversions of C0, C1 and C3, the direction bit, the DIP switch on the inputs, the
// 5-way switch on the status lines.
TEST(PinRecorder, RecordsTheSimulatedBoardsPinsFromItsTraffic) {
    // Switches 1, 4 and 5 of the 5-way switch on: pins 11 (BUSY, S7), 13 (S4) and 15 (S3) high.
    SimRecorder r(0x5A, 0x13);
    const std::uint32_t status = S(7) | S(4) | S(3);
    // At the start: data 0, control &H0C as a PC leaves it (C0-C2 high at the pins), the
    // status lines as the switch sets them, every line known.
    EXPECT_EQ(r.recorder->Pins()[0], (PortPins{C(0x7) | status, 0}));
    struct Step {
        const char* what;
        bool write;
        std::uint16_t address;
        port::Byte value;
        std::uint32_t levels;  // LPT1's after the access
        bool newSample;
    };
    const Step steps[] = {
        {"ControlIdle", true, 890, 11, C(0x0), true},
        {"coil 1", true, 888, 1, 0x01 | C(0x0), true},
        {"coil 1 again", true, 888, 1, 0x01 | C(0x0), false},
        {"control 0: C0, C1, C3 high", true, 890, 0, 0x01 | C(0xB), true},
        {"ControlReadMode: the DIP switch", true, 890, 43, 0x5A | Dir | C(0x0), true},
        {"data write while inputs", true, 888, 0xFF, 0x5A | Dir | C(0x0), false},
        {"data read", false, 888, 0, 0x5A | Dir | C(0x0), false},
        {"ControlIdle: the register again", true, 890, 11, 0xFF | C(0x0), true},
        {"LPT2 untouched by LPT1", true, 956, 7, 0xFF | C(0x0), true},
        {"no port at this address", true, 0x80, 1, 0xFF | C(0x0), false},
        {"status read: the levels it already knew", false, 889, 0, 0xFF | C(0x0), false},
    };
    std::uint64_t samples = r.recorder->History().End();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        r.now += 10;
        if (s.write) {
            r.recorder->Out(s.address, s.value);
        } else {
            r.recorder->In(s.address);
        }
        EXPECT_EQ(r.recorder->Pins()[0], (PortPins{s.levels | status, 0}));
        const std::uint64_t end = r.recorder->History().End();
        EXPECT_EQ(end, samples + (s.newSample ? 1 : 0));
        if (end > samples) {
            EXPECT_EQ(r.recorder->History().At(end - 1).Us(), r.now);
        }
        samples = end;
    }
    EXPECT_EQ(r.recorder->Pins()[1].Data(), 7);
    // Pins 13 and 15 read as bits 4 and 3; BUSY high reads 0 in bit 7.
    EXPECT_EQ(r.recorder->In(889), 0x18);
    // One switch drives the status lines of all three ports.
    EXPECT_EQ(r.recorder->Pins()[1], (PortPins{0x07 | C(0x7) | status, 0}));
    EXPECT_EQ(r.recorder->Pins()[2], (PortPins{C(0x7) | status, 0}));
}

// A switch of the 5-way switch flipped in the board window: the board window's look (Observe)
// puts it on its status line at once, as one sample at its time; a status read agrees.
TEST(PinRecorder, SeesAStatusSwitchFlipAtALook) {
    struct Case {
        const char* what;
        port::Byte switches;  // bit 4 = switch 1 ... bit 0 = switch 5
        std::uint32_t lines;  // high at the pins
    };
    const Case cases[] = {
        {"switch 1: BUSY, pin 11", 0x10, S(7)},
        {"switch 2: ACK, pin 10", 0x08, S(6)},
        {"switch 3: PAPER OUT, pin 12", 0x04, S(5)},
        {"switch 4: SELECT, pin 13", 0x02, S(4)},
        {"switch 5: ERROR, pin 15", 0x01, S(3)},
        {"all five", 0x1F, S(3) | S(4) | S(5) | S(6) | S(7)},
        {"all off again", 0x00, 0},
    };
    SimRecorder r;
    r.recorder->Out(890, port::ControlIdle);
    constexpr std::uint32_t statusMask = 0x1Fu << port::LineS3;
    EXPECT_EQ(r.recorder->Pins()[0].levels & statusMask, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r.now += 100;
        r.sim->SetStatusSwitch(c.switches);
        const std::uint64_t before = r.recorder->History().End();
        r.recorder->Observe();
        EXPECT_EQ(r.recorder->Pins()[0], (PortPins{C(0x0) | c.lines, 0}));
        ASSERT_EQ(r.recorder->History().End(), before + 1);
        EXPECT_EQ(r.recorder->History().At(before).Us(), r.now);
        r.recorder->In(889);
        EXPECT_EQ(r.recorder->History().End(), before + 1);  // the read tells nothing new
        EXPECT_EQ(r.recorder->Pins()[0].levels & statusMask, c.lines);
    }
}

// What the board drives onto its inputs changes without a write: a read sees it, and so does
// the board window's look (Observe), each as one sample at its time.
TEST(PinRecorder, SeesTheInputsChangeAtAReadAndAtALook) {
    SimRecorder r(3);
    r.recorder->Out(890, port::ControlReadMode);
    EXPECT_EQ(r.recorder->Pins()[0].Data(), 3);
    r.sim->SetDip(9);
    r.now = 500;
    EXPECT_EQ(r.recorder->In(888), 9);
    EXPECT_EQ(r.recorder->Pins()[0].Data(), 9);
    EXPECT_EQ(r.recorder->History().At(r.recorder->History().End() - 1).Us(), 500u);
    r.sim->SetDip(12);
    r.now = 700;
    r.recorder->Observe();
    EXPECT_EQ(r.recorder->Pins()[0].Data(), 12);
    EXPECT_EQ(r.recorder->History().At(r.recorder->History().End() - 1).Us(), 700u);
    const std::uint64_t end = r.recorder->History().End();
    r.recorder->Observe();  // nothing changed: no sample
    EXPECT_EQ(r.recorder->History().End(), end);
}

// A port known only from the traffic (a real one): unknown until the panel touches it, its
// inputs unknown from the turn to input until the first read, the status from a status read.
TEST(PinRecorder, KnowsARealPortOnlyFromWhatThePanelWritesAndReads) {
    auto board = std::make_unique<sim::SimBoard>(0x21);
    board->SetStatusSwitch(0x1F);  // every status line high
    std::uint64_t now = 0;
    PinRecorder r(std::move(board), std::chrono::steady_clock::now(), nullptr, [&] { return now; });
    EXPECT_EQ(r.Pins()[0], port::UnknownPins);
    struct Step {
        const char* what;
        bool write;
        std::uint16_t address;
        port::Byte value;
        PortPins pins;
    };
    const Step steps[] = {
        {"data before any control", true, 888, 4, {0, port::UnknownAll}},
        {"ControlIdle", true, 890, 11, {0x04, port::UnknownStatus}},
        {"ControlReadMode", true, 890, 43, {Dir, port::UnknownData | port::UnknownStatus}},
        {"the input read", false, 888, 0, {0x21 | Dir, port::UnknownStatus}},
        {"status read: all pins high", false, 889, 0, {0x21 | Dir | (0x1Fu << port::LineS3), 0}},
        {"outputs again", true, 890, 11, {0x04 | (0x1Fu << port::LineS3), 0}},
        {"inputs again: unknown until read",
         true,
         890,
         43,
         {Dir | (0x1Fu << port::LineS3), port::UnknownData}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ++now;
        if (s.write) {
            r.Out(s.address, s.value);
        } else {
            r.In(s.address);
        }
        EXPECT_EQ(r.Pins()[0], s.pins);
    }
    EXPECT_EQ(r.Pins()[1], port::UnknownPins);
}

// A board that drives the status lines: S3-S7 become known from the start and at each look,
// BUSY (S7) inverted between pin and register, and the displays and dumps take their rows.
TEST(PinRecorder, ABoardWithStatusInputsAddsTheStatusLines) {
    struct StatusBoard : port::BoardLines {
        void Registers(int, port::Byte& data, port::Byte& control) const override {
            data = 0;
            control = port::ControlIdle;
        }
        port::Byte Input(int) const override { return 0; }
        bool HasStatus() const override { return true; }
        port::Byte Status(int) const override { return status; }
        port::Byte status = 0x08;  // S3's bit set, BUSY's clear: S3 and S7 high at the pins
    };
    auto lines = std::make_unique<StatusBoard>();
    StatusBoard* board = lines.get();
    PinRecorder r(std::make_unique<sim::SimBoard>(), std::chrono::steady_clock::now(),
                  std::move(lines), [] { return std::uint64_t{0}; });
    EXPECT_TRUE(r.HasStatus());
    const std::uint32_t s3 = 1u << port::LineS3;
    const std::uint32_t s7 = 1u << (port::LineS3 + 4);
    EXPECT_EQ(r.Pins()[0], (PortPins{s3 | s7, 0}));
    board->status = 0x80 | 0x40;  // BUSY set: S7 low; S6 high
    r.Observe();
    EXPECT_EQ(r.Pins()[0], (PortPins{1u << (port::LineS3 + 3), 0}));
    const std::vector<int> rows = port::DisplayedLines(true);
    EXPECT_EQ(rows.size(), 18u);
    EXPECT_STREQ(port::LineName(rows[12]), "S3");
    EXPECT_STREQ(port::LineName(rows[16]), "S7");
    EXPECT_STREQ(port::LineName(rows[17]), "DIR");
    port::VcdFormat format({0}, true);
    std::string header;
    format.Header(port::VcdComment("sim", {0}, true), 0, r.Pins(), header);
    EXPECT_NE(header.find(" LPT1_S7 $end"), std::string::npos);
    EXPECT_NE(header.find("S3-S7 the status lines"), std::string::npos);
}
