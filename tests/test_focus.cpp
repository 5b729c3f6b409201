// Focus where the hand is: a pressed button hands the focus to the one that undoes it, a held key
// presses once, and none of it changes what a click writes to the port.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QPushButton>
#include <algorithm>

#include "grapher/grapher_host.h"
#include "panel/data_lines.h"
#include "panel/loop_level.h"
#include "tests/support/loop_fixture.h"

namespace {

using testing_support::LoopTest;
using testing_support::PortWrite;
namespace cmd = panel::cmd;

// The main window shown and active, so that it has a focus widget.
class Focus : public LoopTest {
  protected:
    void SetUp() override {
        LoopTest::SetUp();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(BecomesActive(form.get()));
    }

    // Waits, a bounded while, for the window to be the active one.
    static bool BecomesActive(QWidget* window) {
        for (int i = 0; i < 200 && QApplication::activeWindow() != window; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return QApplication::activeWindow() == window;
    }

    QPushButton* Button(int command) const { return form->Command(command); }
    QWidget* Focused() const { return QApplication::focusWidget(); }

    // A key pressed and let go on the focused control, as the keyboard delivers it.
    void Key(int key) {
        QWidget* target = Focused();
        ASSERT_NE(target, nullptr);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
    }
    // The same, queued: a running loop's next pump delivers it to whatever has the focus then.
    void PostKey(int key, bool autoRepeat = false) {
        QWidget* target = Focused();
        ASSERT_NE(target, nullptr);
        QCoreApplication::postEvent(
            target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat));
        QCoreApplication::postEvent(
            target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat));
    }
};

struct Pair {
    const char* name;
    int on;
    int off;
    std::uint16_t address;  // the register the pair writes, port LPT1
    int bitAtPin;           // what the ON writes (the OFF writes the register without it)
};

void PrintTo(const Pair& p, std::ostream* os) {
    *os << "Command" << p.on << "/Command" << p.off;
}

// Every ON/OFF pair: D0-D7 on the data register, C0-C3 on the control register.
std::vector<Pair> Pairs() {
    std::vector<Pair> pairs;
    for (const panel::DataLineRow& d : panel::DataLines)
        pairs.push_back({"D", d.onButton, d.offButton, 888, d.bit});
    for (const panel::ControlLineRow& c : panel::ControlLines)
        pairs.push_back({"C", c.onButton, c.offButton, 890, c.bit});
    return pairs;
}

class PairFocus : public Focus, public ::testing::WithParamInterface<Pair> {};

// Space on ON leaves the focus on the same line's OFF, and a second Space switches that line off
// again; the two presses write what two clicks of the mouse write.
TEST_P(PairFocus, SpaceTwiceSwitchesTheSameLineOnAndOff) {
    const Pair& p = GetParam();
    Button(p.on)->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Space);
    EXPECT_EQ(Focused(), Button(p.off));
    Key(Qt::Key_Space);
    EXPECT_EQ(Focused(), Button(p.on));
    const std::vector<PortWrite> keyed = WritesSince();

    loadWrites = port->writes.size();
    Button(p.on)->click();
    Button(p.off)->click();
    EXPECT_EQ(WritesSince(), keyed);
    ASSERT_EQ(keyed.size(), 2u);
    EXPECT_EQ(keyed[0].address, p.address);
    EXPECT_EQ(keyed[1].address, p.address);
    EXPECT_EQ(keyed[0].value ^ keyed[1].value, p.bitAtPin);
}

INSTANTIATE_TEST_SUITE_P(Lines, PairFocus, ::testing::ValuesIn(Pairs()),
                         [](const ::testing::TestParamInfo<Pair>& param) {
                             return std::string(param.param.name) + std::to_string(param.index);
                         });

// Holding Return on D7 ON: the first key-down presses it, the auto-repeats press nothing, though
// the focus has moved on to D7 OFF.
TEST_F(Focus, AHeldReturnPressesOnce) {
    Button(panel::DataLines[7].onButton)->setFocus(Qt::TabFocusReason);
    PostKey(Qt::Key_Return);
    for (int i = 0; i < 20; ++i) PostKey(Qt::Key_Return, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(WrittenSinceLoad(888), std::vector<int>{128});
    EXPECT_EQ(Focused(), Button(panel::DataLines[7].offButton));
}

struct MotorCase {
    const char* name;
    int command;
};

void PrintTo(const MotorCase& m, std::ostream* os) {
    *os << m.name;
}

class MotorFocus : public Focus, public ::testing::WithParamInterface<MotorCase> {};

// Space on a motor button runs the motor with the focus on Stop, so the next Space stops it; a
// held Return during the run starts no further loop. The keys are queued for the loop's pumps.
TEST_P(MotorFocus, SpaceRunsTheMotorAndTheNextSpaceStopsIt) {
    Button(GetParam().command)->setFocus(Qt::TabFocusReason);
    QWidget* focusDuringRun = nullptr;
    int deepest = 0;
    onEveryWrite = [&] { deepest = std::max(deepest, panel::LoopLevel::Depth()); };
    AtWrite(4, [&] {
        focusDuringRun = Focused();
        for (int i = 0; i < 10; ++i) PostKey(Qt::Key_Return, true);  // Return held
        PostKey(Qt::Key_Space);
    });
    PostKey(Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_EQ(focusDuringRun, Button(cmd::MotorStop));
    EXPECT_TRUE(AllFlagsClear());
    EXPECT_EQ(deepest, 1);
    // Stop came in the pumps after the fourth write: two steps of one loop, no more.
    EXPECT_LE(WrittenSinceLoad(888).size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Motors, MotorFocus,
                         ::testing::Values(MotorCase{"Motor1Right", cmd::Motor1Right},
                                           MotorCase{"Motor1Left", cmd::Motor1Left},
                                           MotorCase{"Motor2Right", cmd::Motor2Right},
                                           MotorCase{"Motor2Left", cmd::Motor2Left}),
                         [](const ::testing::TestParamInfo<MotorCase>& param) {
                             return std::string(param.param.name);
                         });

struct LoopButton {
    const char* name;
    int command;
    int stop;
    bool reads;  // the loop reads the port (it is stopped after a read, not a write)
};

void PrintTo(const LoopButton& b, std::ostream* os) {
    *os << b.name;
}

class LoopButtonFocus : public Focus, public ::testing::WithParamInterface<LoopButton> {};

// A loop's button clicked with the mouse writes the same whether it had the focus (which then
// goes to its Stop) or not.
TEST_P(LoopButtonFocus, TheFocusChangesNoClicksWrites) {
    const LoopButton& b = GetParam();
    const auto run = [this, &b](bool focused) {
        form->State.Motor1Phase = 0;
        form->State.Motor2Phase = 4;
        Button(focused ? b.command : cmd::Exit)->setFocus(Qt::TabFocusReason);
        loadWrites = port->writes.size();
        if (b.reads) {
            ClickAtRead(5, b.stop);
        } else {
            ClickAtWrite(6, b.stop);
        }
        Run(b.command);
        return WritesSince();
    };
    const std::vector<PortWrite> unfocused = run(false);
    EXPECT_FALSE(unfocused.empty());
    EXPECT_EQ(run(true), unfocused);
    EXPECT_EQ(Focused(), Button(b.stop));
    EXPECT_TRUE(AllFlagsClear());
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopButtonFocus,
    ::testing::Values(LoopButton{"Motor1Right", cmd::Motor1Right, cmd::MotorStop, false},
                      LoopButton{"Motor1Left", cmd::Motor1Left, cmd::MotorStop, false},
                      LoopButton{"Motor2Right", cmd::Motor2Right, cmd::MotorStop, false},
                      LoopButton{"Motor2Left", cmd::Motor2Left, cmd::MotorStop, false},
                      LoopButton{"Lectura", cmd::ReadStart, cmd::ReadStop, true},
                      LoopButton{"Thermometer", cmd::ThermometerOn, cmd::ThermometerStop, true}),
    [](const ::testing::TestParamInfo<LoopButton>& param) {
        return std::string(param.param.name);
    });

// The first key pressed makes the window show where its focus is.
TEST_F(Focus, AKeyShowsTheFocusRing) {
    Button(cmd::Exit)->setFocus(Qt::MouseFocusReason);
    form->setAttribute(Qt::WA_KeyboardFocusChange, false);
    const QImage before = Button(cmd::Exit)->grab().toImage();
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    QApplication::sendEvent(Focused(), &shift);
    EXPECT_TRUE(form->testAttribute(Qt::WA_KeyboardFocusChange));
    EXPECT_NE(Button(cmd::Exit)->grab().toImage(), before);
}

// The ring is 2 px of black just outside the focused control, edged with 1 px of white, and the
// control keeps its own look inside; it follows the focus. A window whose focus only the mouse
// moved shows none.
TEST_F(Focus, TheFocusRingIsTwoPixelsOfBlackAroundTheFocusedControl) {
    QPushButton* exit = Button(cmd::Exit);
    exit->setFocus(Qt::MouseFocusReason);
    form->setAttribute(Qt::WA_KeyboardFocusChange, false);
    QCoreApplication::processEvents();
    auto* ring = form->findChild<QFocusFrame*>();
    EXPECT_TRUE(ring == nullptr || ring->isHidden() || ring->widget() != exit);
    const QImage unfocused = exit->grab().toImage();
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    QApplication::sendEvent(Focused(), &shift);
    QCoreApplication::processEvents();
    ring = form->findChild<QFocusFrame*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->widget(), exit);
    EXPECT_EQ(ring->geometry(), exit->geometry().adjusted(-3, -3, 3, 3));
    const QImage frame = exit->parentWidget()->grab().toImage();
    const QRect button = exit->geometry();
    // Across each side of the ring, from outside in: white, black, black, then the button.
    const struct {
        QPoint outer;
        QPoint inward;
    } sides[] = {{{button.center().x(), button.top() - 3}, {0, 1}},
                 {{button.center().x(), button.bottom() + 3}, {0, -1}},
                 {{button.left() - 3, button.center().y()}, {1, 0}},
                 {{button.right() + 3, button.center().y()}, {-1, 0}}};
    for (const auto& side : sides) {
        SCOPED_TRACE(testing::Message() << side.outer.x() << "," << side.outer.y());
        EXPECT_EQ(frame.pixelColor(side.outer), QColor(Qt::white));
        EXPECT_EQ(frame.pixelColor(side.outer + side.inward), QColor(Qt::black));
        EXPECT_EQ(frame.pixelColor(side.outer + 2 * side.inward), QColor(Qt::black));
    }
    // Inside the ring the button is drawn by its style, not covered.
    EXPECT_NE(frame.pixelColor(button.center()), QColor(Qt::black));
    EXPECT_EQ(unfocused.size(), exit->grab().toImage().size());
    Button(cmd::OpenGrapher)->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(ring->widget(), Button(cmd::OpenGrapher));
}

// "Graficador" gives the grapher the keyboard, and its save dialogs give it back when they close,
// even when the dialog left another window active.
TEST_F(Focus, TheGrapherHasTheFocusAfterGraficadorAndAfterItsDialogs) {
    grapher::GrapherHost host;
    form->SetGrapherOpener([&host] { host.Show(); });
    Button(cmd::OpenGrapher)->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Space);
    ASSERT_NE(host.Window(), nullptr);
    EXPECT_TRUE(BecomesActive(host.Window()));
    for (const bool picture : {true, false}) {
        host.Window()->SetFileChooser([this](const QString&, const QString&, const QString&) {
            form->activateWindow();
            EXPECT_TRUE(BecomesActive(form.get()));
            return QString();  // cancelled
        });
        if (picture) {
            host.Window()->SaveImage();
        } else {
            host.Window()->SaveData();
        }
        EXPECT_TRUE(BecomesActive(host.Window())) << (picture ? "Ctrl+S" : "Ctrl+E");
    }
}

}  // namespace
