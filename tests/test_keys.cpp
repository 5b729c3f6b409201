// A held key presses once, whatever the toolkit's repeat flag says: the key's own press and
// release times decide. The events are synthetic, with chosen server times, and go through the
// application as the window system's do. In the grapher Space presses a focused button and
// pauses only on the focused plot, whose menu comes up on Menu and Shift+F10.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QWindow>
#include <memory>

#include "grapher/form2.h"
#include "tests/support/panel_fixture.h"
#include "ui/accessibility.h"
#include "ui/key_repeat.h"

namespace {

// One key event as the keyboard gives it: press or release, its server time, and whether the
// toolkit marked it as a repeat.
struct Key {
    bool press;
    unsigned long time;
    bool markedRepeat = false;
};

void Send(QObject* target, int key, const Key& k, quint32 scanCode = 65) {
    QKeyEvent event(k.press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, scanCode,
                    0, 0, key == Qt::Key_Space ? QStringLiteral(" ") : QString(), k.markedRepeat);
    event.setTimestamp(k.time);
    QCoreApplication::sendEvent(target, &event);
}

// A held key's events from `from` to `to` ms: the first press, then a repeat every 33 ms, as
// the server sends them with (pairs: a release and a press at the same time) or without
// (presses alone: detectable auto-repeat) releases between them; none marked by the toolkit.
std::vector<Key> Held(unsigned long from, unsigned long to, bool pairs) {
    std::vector<Key> keys{{true, from}};
    for (unsigned long t = from + 500; t < to; t += 33) {
        if (pairs) keys.push_back({false, t});
        keys.push_back({true, t});
    }
    keys.push_back({false, to});
    return keys;
}

class HeldKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        button = new QPushButton(QStringLiteral("ON"), window.get());
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        ui::PressOnEnter(window.get());
        judge = new ui::KeyRepeatJudge(qApp, false);
        qApp->installEventFilter(judge);
    }
    void TearDown() override {
        delete judge;
        window.reset();
    }
    // Each key goes to the window, as the window system's do, which hands it to its focused
    // button.
    void Play(int key, const std::vector<Key>& keys) {
        window->show();
        button->setFocus();
        ASSERT_NE(window->windowHandle(), nullptr);
        for (const Key& k : keys) Send(window->windowHandle(), key, k);
        judge->FlushRelease();  // as the release's short wait would
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QWidget> window;
    QPushButton* button = nullptr;
    ui::KeyRepeatJudge* judge = nullptr;
    int clicks = 0;
};

TEST_F(HeldKeys, EachKeyDownPressesOnceHoweverTheRepeatsCome) {
    struct Case {
        const char* name;
        int key;
        bool releasesBetween;  // the server without detectable auto-repeat
        std::vector<Key> keys;
        int clicks;
    };
    const Case cases[] = {
        {"Space held, presses alone", Qt::Key_Space, false, Held(1000, 3000, false), 1},
        {"Space held, release and press pairs", Qt::Key_Space, true, Held(1000, 3000, true), 1},
        {"Return held, presses alone", Qt::Key_Return, false, Held(1000, 3000, false), 1},
        {"Return held, release and press pairs", Qt::Key_Return, true, Held(1000, 3000, true), 1},
        // A pair 5 ms apart (the press read later than the release) is still a repeat.
        {"Return, a pair 5 ms apart",
         Qt::Key_Return,
         true,
         {{true, 1000}, {false, 1500}, {true, 1505}, {false, 1900}},
         1},
        {"Space tapped twice",
         Qt::Key_Space,
         true,
         {{true, 1000}, {false, 1090}, {true, 1180}, {false, 1260}},
         2},
        {"Return tapped three times",
         Qt::Key_Return,
         false,
         {{true, 1000}, {false, 1080}, {true, 1160}, {false, 1240}, {true, 1320}, {false, 1400}},
         3},
        // The release went to another window: a press seconds later is a new one.
        {"Return, its release lost",
         Qt::Key_Return,
         false,
         {{true, 1000}, {true, 5000}, {false, 5100}},
         2},
        // Marked by the toolkit: a repeat whatever its times.
        {"Return, repeats marked",
         Qt::Key_Return,
         false,
         {{true, 1000}, {true, 1500, true}, {true, 1533, true}, {false, 1600}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clicks = 0;
        judge->SetReleasesBetweenRepeats(c.releasesBetween);
        Play(c.key, c.keys);
        EXPECT_EQ(clicks, c.clicks);
    }
}

// A held Space's repeat triggers no shortcut: the judge takes the shortcut's override.
TEST_F(HeldKeys, ARepeatOverridesShortcuts) {
    Send(button, Qt::Key_Space, {true, 1000});
    QKeyEvent repeat(QEvent::ShortcutOverride, Qt::Key_Space, Qt::NoModifier, 65, 0, 0,
                     QStringLiteral(" "));
    repeat.setTimestamp(1500);
    repeat.ignore();
    QCoreApplication::sendEvent(button, &repeat);
    EXPECT_TRUE(repeat.isAccepted());
    Send(button, Qt::Key_Space, {false, 1600});
    QKeyEvent fresh(QEvent::ShortcutOverride, Qt::Key_Space, Qt::NoModifier, 65, 0, 0,
                    QStringLiteral(" "));
    fresh.setTimestamp(2600);
    fresh.ignore();
    QCoreApplication::sendEvent(button, &fresh);
    EXPECT_FALSE(fresh.isAccepted());
}

// The judge the application uses: installed once, and on this platform (no X server) with no
// detectable auto-repeat to ask for.
TEST(KeyRepeat, TheApplicationsJudgeIsInstalledAndAsksOnlyX11) {
    EXPECT_NE(qApp->findChild<ui::KeyRepeatJudge*>(), nullptr);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        EXPECT_FALSE(ui::DetectableAutoRepeat());
    }
}

class GrapherKeys : public testing_support::PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        grapher = std::make_unique<grapher::Form2>();
        grapher->Form_Load();
        grapher->show();
    }
    void TearDown() override {
        grapher.reset();
        PanelTest::TearDown();
    }
    // Press and release on the focused control, through the shortcut's override as the
    // window system's keys go.
    void Press(QWidget* focused, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        focused->setFocus(Qt::TabFocusReason);
        QKeyEvent over(QEvent::ShortcutOverride, key, modifiers);
        over.ignore();
        QCoreApplication::sendEvent(focused, &over);
        QKeyEvent press(QEvent::KeyPress, key, modifiers, key == Qt::Key_Space ? " " : "");
        QCoreApplication::sendEvent(focused, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, key == Qt::Key_Space ? " " : "");
        QCoreApplication::sendEvent(focused, &release);
        QCoreApplication::processEvents();
    }
    std::unique_ptr<grapher::Form2> grapher;
};

TEST_F(GrapherKeys, SpacePressesTheFocusedButtonAndPausesOnlyOnThePlot) {
    Press(grapher->Command1, Qt::Key_Space);  // "Inicio"
    ASSERT_TRUE(grapher->Timer1->isActive());
    EXPECT_FALSE(grapher->Paused());
    Press(grapher->Command3, Qt::Key_Space);  // "Ayuda"
    EXPECT_FALSE(grapher->Text1->isHidden());
    EXPECT_FALSE(grapher->Paused());
    Press(grapher->Command3, Qt::Key_Return);
    EXPECT_TRUE(grapher->Text1->isHidden());
    // The plot takes the focus; there Space is the pause, on and off.
    EXPECT_EQ(grapher->Picture1->focusPolicy(), Qt::StrongFocus);
    ASSERT_TRUE(grapher->Picture1->actions().contains(grapher->PauseAction));
    EXPECT_EQ(grapher->PauseAction->shortcutContext(), Qt::WidgetShortcut);
    // (Offscreen, no shortcut map runs on sent events: the action is what the key triggers.)
    grapher->Picture1->setFocus();
    grapher->PauseAction->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(grapher->Paused());
    Press(grapher->Command2, Qt::Key_Space);  // "Regresar"
    EXPECT_FALSE(grapher->Timer1->isActive());
}

TEST_F(GrapherKeys, ThePlotsMenuComesUpOnMenuAndShiftF10) {
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier)},
          std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        int shown = 0;
        const auto counting =
            QObject::connect(grapher->PlotMenu, &QMenu::aboutToShow, [&shown] { ++shown; });
        Press(grapher->Picture1, key, modifiers);
        EXPECT_EQ(shown, 1) << key;
        QObject::disconnect(counting);
        grapher->PlotMenu->hide();
    }
    // F10 alone is no menu key.
    int shown = 0;
    QObject::connect(grapher->PlotMenu, &QMenu::aboutToShow, [&shown] { ++shown; });
    Press(grapher->Picture1, Qt::Key_F10);
    EXPECT_EQ(shown, 0);
}

}  // namespace
