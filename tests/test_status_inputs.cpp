// The 5-way DIP switch on the status lines: the status register at base + 1 reads it as a PC's
// port reads its five status pins, and the board window flips it by clicks.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <set>

#include "board_window/board_window.h"
#include "sim_board/sim_board.h"

namespace {

namespace geometry = board::geometry;

// The pins of the status lines, in the order of status bits 3 to 7.
constexpr int PinOfBit[8] = {0, 0, 0, 15, 13, 12, 10, 11};

// The register a PC's port shows for a set of pin levels, from the pin table alone: bit b is
// the level of its pin, except BUSY (bit 7, pin 11), which reads inverted; bits 0-2 read 0.
int RegisterFor(const std::set<int>& highPins) {
    int value = 0;
    for (int bit = 3; bit < 8; ++bit) {
        const bool high = highPins.count(PinOfBit[bit]) != 0;
        if (high != (bit == 7)) value |= 1 << bit;
    }
    return value;
}

TEST(StatusRegister, ReadsTheFivePinsWithBusyInverted) {
    struct Case {
        int switches;  // bit 4 = switch 1 ... bit 0 = switch 5
        std::set<int> highPins;
    };
    const Case cases[] = {
        {0x00, {}},           {0x1F, {15, 13, 12, 10, 11}}, {0x10, {11}},  // switch 1: BUSY
        {0x08, {10}},                                                      // switch 2: ACK
        {0x04, {12}},                                                      // switch 3: PAPER OUT
        {0x02, {13}},                                                      // switch 4: SELECT
        {0x01, {15}},                                                      // switch 5: ERROR
        {0x15, {11, 12, 15}},
    };
    for (const Case& c : cases) {
        sim::SimBoard sim;
        sim.SetStatusSwitch(static_cast<port::Byte>(c.switches));
        for (port::Address base : port::Bases) {
            EXPECT_EQ(sim.In(static_cast<std::uint16_t>(base + 1)), RegisterFor(c.highPins))
                << "switches " << c.switches << " at " << base;
        }
    }
    EXPECT_EQ(RegisterFor({}), 0x80);
}

TEST(StatusRegister, TakesNoWriteAndIgnoresTheOtherRegisters) {
    sim::SimBoard sim(0xFF);
    sim.SetStatusSwitch(0x0A);
    const int before = sim.In(889);
    sim.Out(889, 0xFF);
    sim.Out(888, 0x55);
    sim.Out(890, port::ControlReadMode);
    EXPECT_EQ(sim.In(889), before);
    EXPECT_EQ(sim.WriteCount(), 2u);
    sim.SetStatusSwitch(0xE0);  // only five switches: the bits above are not kept
    EXPECT_EQ(sim.StatusSwitch(), 0);
}

class StatusSwitchWindow : public ::testing::Test {
  protected:
    sim::SimBoard sim{0};
    board::BoardWindow window{sim};

    void Click(QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), window.View()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.View(), &press);
    }
    void ClickStatusSwitch(int s) { Click(geometry::StatusLeverRect(s).center()); }
    // Whether switch s is drawn up (ON): the dark knob in the lever's upper half.
    bool DrawnOn(int s) {
        window.Refresh();
        const QImage image = window.View()->grab().toImage();
        const QRect lever = geometry::StatusLeverRect(s);
        const QColor top = image.pixelColor(lever.center().x(), lever.top() + 4);
        const QColor bottom = image.pixelColor(lever.center().x(), lever.bottom() - 4);
        EXPECT_NE(top, bottom) << "switch " << s << " has one knob";
        return top.lightness() < bottom.lightness();
    }
};

TEST_F(StatusSwitchWindow, ClicksFlipTheSwitchesThatTheStatusRegisterReads) {
    for (int s = 1; s <= 5; ++s) EXPECT_FALSE(DrawnOn(s));
    ClickStatusSwitch(1);
    EXPECT_EQ(sim.StatusSwitch(), 0x10);
    EXPECT_EQ(sim.In(889), RegisterFor({11}));
    ClickStatusSwitch(5);
    ClickStatusSwitch(3);
    EXPECT_EQ(sim.StatusSwitch(), 0x15);
    EXPECT_EQ(sim.In(889), RegisterFor({11, 12, 15}));
    EXPECT_TRUE(DrawnOn(1));
    EXPECT_FALSE(DrawnOn(2));
    EXPECT_TRUE(DrawnOn(3));
    EXPECT_TRUE(DrawnOn(5));
    ClickStatusSwitch(1);
    EXPECT_EQ(sim.StatusSwitch(), 0x05);
    EXPECT_FALSE(DrawnOn(1));
    // A click between two levers, or beside the switch, flips nothing; nor does the 8-way DIP.
    const QRect first = geometry::StatusLeverRect(1);
    Click({first.right() + 1 + 1, first.top() - 5});
    EXPECT_EQ(sim.StatusSwitch(), 0x05);
    Click(geometry::DipLeverRect(1).center());
    EXPECT_EQ(sim.StatusSwitch(), 0x05);
    EXPECT_EQ(sim.Dip(), 0x80);
}

}  // namespace
