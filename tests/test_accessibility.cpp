// What a screen reader and the keyboard get from the main window.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <map>

#include "board_window/board_window.h"
#include "grapher/form2.h"
#include "sim_board/sim_board.h"
#include "tests/support/panel_fixture.h"
#include "ui/accessibility.h"

namespace {

using testing_support::PanelTest;

// The names of the controls that Tab reaches, once round, from the first one.
QString ControlNamesInTabOrder(QWidget* first) {
    // The caller chooses the starting widget and so the first name in the result. The names are
    // joined into one string, so a failing comparison prints the whole order.
    QStringList names;
    QWidget* w = first;
    // The focus chain is a ring, so the walk ends when it comes back to its starting widget. The
    // test sits at the end because w equals first before the first step too.
    do {
        // The chain also links widgets that Tab passes over, such as disabled ones, ones without
        // Tab focus and the window itself, so these are left out.
        if (w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->isWindow())
            names << QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
        w = w->nextInFocusChain();
    } while (w != first);
    return names.join(QStringLiteral(" | "));
}

// Depth first, each node before its children, into the caller's list. The interfaces belong to
// Qt's accessibility cache, so nobody here deletes them.
void Walk(QAccessibleInterface* node, QList<QAccessibleInterface*>& all) {
    all.append(node);
    for (int i = 0; i < node->childCount(); ++i) Walk(node->child(i), all);
}

// Sends both halves of a key stroke straight to the widget, which needs no focus for it. The
// release matters: a Qt button clicks on Space only when the key comes up. sendEvent returns after
// handling, so callers can check the effect at once.
void PressKey(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

class Accessibility : public PanelTest {};

TEST_F(Accessibility, EveryControlHasAUniqueSpanishName) {
    QList<QAccessibleInterface*> all;
    Walk(QAccessible::queryAccessibleInterface(form.get()), all);
    // Only roles a user operates, plus the frames, must have a name of their own. Plain labels are
    // skipped, which is why the indicators need the separate Shape test below.
    const QSet<QAccessible::Role> controls{QAccessible::Button,       QAccessible::RadioButton,
                                           QAccessible::ScrollBar,    QAccessible::ProgressBar,
                                           QAccessible::EditableText, QAccessible::Grouping};
    QStringList names;
    for (QAccessibleInterface* node : all) {
        // The indicators are labels that say whether they are lit.
        if (!controls.contains(node->role()) && !qobject_cast<ui::Shape*>(node->object())) continue;
        const QString name = node->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty()) << node->object()->metaObject()->className();
        names << name;
    }
    // Guards the uniqueness check: an empty or cut-off walk would have no duplicates and would
    // pass it.
    EXPECT_GE(names.size(), 37 + 25);  // the buttons and indicators at least
    // A set drops repeats, so the sizes agree only if no name occurs twice; a second "D3 encender"
    // would make the set one smaller.
    const QSet<QString> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size()) << names.join(QStringLiteral(" | ")).toStdString();
    for (const char* expected :
         {"D3 encender", "D3 apagar", "C0 encender", "Motor 1 derecha", "Detener lectura",
          "Seleccion de LPT", "Termometro", "LED D3", "Velocidad de los motores"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(expected))) << expected;
}

TEST_F(Accessibility, FramesAreGroupsNamedByTheirCaptions) {
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(form->Frame(3));
    EXPECT_EQ(frame->role(), QAccessible::Grouping);
    EXPECT_EQ(frame->text(QAccessible::Name),
              QStringLiteral("Lectura en el puerto &H378 DATOS IN"));
}

// A label that says "encendido" or "apagado" in its text, which is what a screen reader reads of
// a label (an indicator's role is unknown to AT-SPI).
TEST_F(Accessibility, IndicatorsReportLitAndUnlit) {
    // The same interface is read before and after the click, so it has to report the indicator's
    // present state, not the one at the time it was fetched.
    QAccessibleInterface* led = QAccessible::queryAccessibleInterface(form->Shape1[3]);
    EXPECT_EQ(led->role(), QAccessible::StaticText);
    ASSERT_NE(led->textInterface(), nullptr);
    EXPECT_FALSE(led->state().checked);
    EXPECT_EQ(led->text(QAccessible::Value), QStringLiteral("apagado"));
    EXPECT_EQ(led->textInterface()->text(0, -1), QStringLiteral("apagado"));
    Click(7);  // D3 "ON"
    EXPECT_TRUE(led->state().checked);
    EXPECT_EQ(led->text(QAccessible::Value), QStringLiteral("encendido"));
    EXPECT_EQ(led->textInterface()->text(0, led->textInterface()->characterCount()),
              QStringLiteral("encendido"));
}

// The names of a node's children, in the order a screen reader finds them.
QStringList ChildNames(QAccessibleInterface* node) {
    // Direct children only; unlike Walk it does not descend, so a control inside a frame does not
    // show up among the window's names.
    QStringList names;
    for (int i = 0; i < node->childCount(); ++i) names << node->child(i)->text(QAccessible::Name);
    return names;
}

TEST_F(Accessibility, TheWindowIsAFrame) {
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form.get())->role(), QAccessible::Window);
}

// The data-line buttons lie over their frame without being its children: for a screen reader
// they are in it, as the screen shows them, D7 to D0, the ON row, the OFF row, then the labels.
TEST_F(Accessibility, TheDataLineButtonsAreInTheirFrameInScreenOrder) {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(form->Frame(1));
    QStringList expected;
    for (const char* row : {" encender", " apagar", ""}) {
        for (int n = 7; n >= 0; --n) expected << QStringLiteral("D%1").arg(n) + QLatin1String(row);
    }
    EXPECT_EQ(ChildNames(frame).join(QStringLiteral(" | ")).toStdString(),
              expected.join(QStringLiteral(" | ")).toStdString());
    for (int i = 0; i < frame->childCount(); ++i) {
        QAccessibleInterface* child = frame->child(i);
        EXPECT_EQ(child->parent(), frame) << i;
        EXPECT_EQ(frame->indexOfChild(child), i);
    }
    QAccessibleInterface* d3On = QAccessible::queryAccessibleInterface(form->Command(7));
    EXPECT_EQ(d3On->role(), QAccessible::Button);
    EXPECT_EQ(window->indexOfChild(d3On), -1);
    EXPECT_FALSE(ChildNames(window).contains(QStringLiteral("D3 encender")));
    // The press action is the button's click, made from the event loop (not inside the
    // reader's request, which may be answered during a wait that runs no handler).
    ASSERT_NE(d3On->actionInterface(), nullptr);
    const std::size_t writes = port->writes.size();
    d3On->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(port->writes.size(), writes);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->State.DataLatch, 8);
    EXPECT_EQ(port->writes.back().value, 8);
}

TEST_F(Accessibility, TheThermometerIsAProgressBarWithItsValue) {
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form->ProgressBar1);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    QAccessibleValueInterface* value = bar->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 255);
    // Set on the widget and read back through the interface, so the two must share one value; 200
    // lies within the 0 to 255 range checked above.
    form->ProgressBar1->setValue(200);
    EXPECT_EQ(value->currentValue().toInt(), 200);
}

// Names such as "D3 apagar" are absent on purpose: the list holds just the controls that Tab stops
// at in the state the Load leaves.
TEST_F(Accessibility, TabFollowsTheFramesRowByRow) {
    const QStringList expected{"LPT1 &H378",
                               "LPT2 &H3BC",
                               "LPT3 &H278",
                               "Seleccionar puerto",
                               "C0 encender",
                               "C1 encender",
                               "C2 encender",
                               "C3 encender",
                               "Abrir graficador",
                               "Salir",
                               "Encender termómetro",
                               "Detener termómetro",
                               "Iniciar lectura",
                               "Detener lectura",
                               "D7 encender",
                               "D6 encender",
                               "D5 encender",
                               "D4 encender",
                               "D3 encender",
                               "D2 encender",
                               "D1 encender",
                               "D0 encender",
                               "Iniciar temporizador",
                               "Tiempo del temporizador",
                               "Velocidad de los motores",
                               "Motor 1 derecha",
                               "Motor 1 izquierda",
                               "Detener motores",
                               "Motor 2 derecha",
                               "Motor 2 izquierda"};
    EXPECT_EQ(ControlNamesInTabOrder(form->Option(1)).toStdString(),
              expected.join(QStringLiteral(" | ")).toStdString());
}

TEST_F(Accessibility, EnterPressesTheFocusedButton) {
    // Return and the keypad's Enter are different key codes in Qt, so each gets a press: the first
    // sets bit 3 (8), the second clears it again.
    PressKey(form->Command(7), Qt::Key_Return);  // D3 "ON"
    EXPECT_EQ(form->State.DataLatch, 8);
    PressKey(form->Command(8), Qt::Key_Enter);  // D3 "OFF"
    EXPECT_EQ(form->State.DataLatch, 0);
}

}  // namespace

namespace {

TEST(BoardAccessibility, SpaceOnAFocusedLeverFlipsItsSwitchAndItReportsChecked) {
    sim::SimBoard sim{0};
    board::BoardWindow window{sim};
    QAbstractButton* lever = window.View()->Lever(1);  // switch 1 is line D7
    EXPECT_EQ(lever->accessibleName(), QStringLiteral("Interruptor DIP 1 (D7)"));
    EXPECT_TRUE(lever->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(lever->isChecked());
    PressKey(lever, Qt::Key_Space);
    EXPECT_EQ(sim.Dip(), 0x80);
    // The lever's checked state is read only after the window has been refreshed from the board.
    window.Refresh();
    EXPECT_TRUE(lever->isChecked());
    PressKey(lever, Qt::Key_Space);
    EXPECT_EQ(sim.Dip(), 0x00);
}

// Everything the board window draws is in its tree, left to right as drawn: the control LEDs,
// the 5-way switch, the 8-way switch, the data LEDs D7-D0 and the motors with their steps.
TEST(BoardAccessibility, EveryElementOfTheDrawingIsThereInScreenOrder) {
    sim::SimBoard sim{0};
    board::BoardWindow window{sim};
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&window)->role(), QAccessible::Window);
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(window.View());
    QStringList expected;
    // The order built here fixes the child indexes used below: control LEDs 0-3, status switches
    // 4-8, DIP switches 9-16, data LEDs 17-24 and motors 25-26.
    for (int k = 0; k < 4; ++k) expected << QStringLiteral("LED C%1 de la tarjeta").arg(k);
    for (int s = 1; s <= 5; ++s)
        expected << QStringLiteral("Interruptor de estado %1 (S%2)").arg(s).arg(8 - s);
    for (int s = 1; s <= 8; ++s)
        expected << QStringLiteral("Interruptor DIP %1 (D%2)").arg(s).arg(8 - s);
    for (int n = 7; n >= 0; --n) expected << QStringLiteral("LED D%1 de la tarjeta").arg(n);
    expected << QStringLiteral("Motor 1") << QStringLiteral("Motor 2");
    EXPECT_EQ(ChildNames(view).join(QStringLiteral(" | ")).toStdString(),
              expected.join(QStringLiteral(" | ")).toStdString());

    // Reads a child's full text. The fallback string turns a missing text interface into a failed
    // comparison that says so, instead of a null dereference.
    const auto said = [view](int index) {
        QAccessibleTextInterface* text = view->child(index)->textInterface();
        return text ? text->text(0, text->characterCount()) : QStringLiteral("(no text)");
    };
    EXPECT_EQ(said(17), QStringLiteral("apagado"));  // D7
    // 888 is &H378, LPT1's data register, and 0x80 raises D7 alone. The board is written directly,
    // so the window needs the Refresh before its texts are read.
    sim.Out(888, 0x80);
    window.Refresh();
    EXPECT_EQ(said(17), QStringLiteral("encendido"));
    EXPECT_EQ(said(0), QStringLiteral("encendido"));  // C0 is inverted by the port: low at rest
    EXPECT_TRUE(said(25).contains(QStringLiteral("Pasos: 0"))) << said(25).toStdString();
}

// The 5-way switch's levers are reached by Tab, after the control LEDs and before the 8-way
// switch, and Space flips the status line's switch.
TEST(BoardAccessibility, TabReachesTheFiveWaySwitchAndSpaceFlipsIt) {
    sim::SimBoard sim{0};
    board::BoardWindow window{sim};
    QAbstractButton* first = window.View()->StatusLever(1);
    EXPECT_TRUE(first->focusPolicy() & Qt::TabFocus);
    QWidget* w = first;
    // Each lever must be the very next link in the chain, so a widget slipped in between fails the
    // test even if Tab would skip it.
    for (int s = 2; s <= 5; ++s) {
        w = w->nextInFocusChain();
        EXPECT_EQ(w, window.View()->StatusLever(s));
    }
    EXPECT_EQ(w->nextInFocusChain(), window.View()->Lever(1));
    PressKey(first, Qt::Key_Space);
    EXPECT_EQ(sim.StatusSwitch(), 0x10);  // switch 1 is bit 4
    window.Refresh();
    EXPECT_TRUE(first->isChecked());
    // Switch s is bit 5 - s here, so switch 5 is bit 0. Switch 1 stays on, which gives 0x10 + 0x01
    // = 0x11.
    PressKey(window.View()->StatusLever(5), Qt::Key_Space);
    EXPECT_EQ(sim.StatusSwitch(), 0x11);
}

TEST(GrapherAccessibility, ControlsAreNamedAndEscapeClosesTheHelp) {
    grapher::Form2 form;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&form)->role(), QAccessible::Window);
    EXPECT_EQ(form.Command1->accessibleName(), QStringLiteral("Iniciar gráfica"));
    form.show();
    form.Command3->click();  // "Ayuda"
    // An assertion that stops the test, because with the help never opened the Escape check below
    // would pass without showing anything. The key then goes to the form, not to the help text.
    ASSERT_FALSE(form.Text1->isHidden());
    PressKey(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.Text1->isHidden());
}

}  // namespace

namespace {

// Every change a screen reader is told, as (object, event type, text said).
struct Told {
    QObject* object;
    QAccessible::Event type;
    QString text;
};

class Announcements : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::SetAnnouncementSink([this](QAccessibleEvent* e) {
            QString text;
            if (e->type() == QAccessible::TextUpdated)
                text = static_cast<QAccessibleTextUpdateEvent*>(e)->textInserted();
            told.push_back({e->object(), e->type(), text});
        });
    }
    void TearDown() override {
        ui::FlushAnnouncements();
        ui::SetAnnouncementSink({});
    }
    std::vector<Told> told;
};

// A motor's stand-in changes with every step: the first change is told at once, the rest of a
// burst once, with the last text, when the gap is over (the flush stands for its timer).
TEST_F(Announcements, ABurstOfChangesIsToldAtOnceAndThenOnceWithTheLastValue) {
    QWidget window;
    ui::Spot motor(&window, QRect(0, 0, 10, 10), QStringLiteral("Motor 1"), QString());
    ui::Spot other(&window, QRect(20, 0, 10, 10), QStringLiteral("Motor 2"), QString());
    for (int step = 1; step <= 200; ++step) {
        motor.SetText(QStringLiteral("Pasos: %1").arg(step));
        if (step % 50 == 0) other.SetText(QStringLiteral("Pasos: %1").arg(step));
    }
    ASSERT_EQ(told.size(), 2u);  // the first change of each, at once
    EXPECT_EQ(told[0].text, QStringLiteral("Pasos: 1"));
    EXPECT_EQ(told[1].object, &other);
    ui::FlushAnnouncements();
    ASSERT_EQ(told.size(), 4u);
    std::map<QObject*, QString> last;
    for (std::size_t i = 2; i < told.size(); ++i) last[told[i].object] = told[i].text;
    EXPECT_EQ(last[&motor], QStringLiteral("Pasos: 200"));
    EXPECT_EQ(last[&other], QStringLiteral("Pasos: 200"));
    // Nothing new since: a flush tells nothing.
    ui::FlushAnnouncements();
    EXPECT_EQ(told.size(), 4u);
}

// What a reader needs at once is never held back: a focus state's change, and an editable
// text's (the characters typed).
TEST_F(Announcements, FocusStatesAndTypedTextGoAtOnce) {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    ui::Spot motor(&window, QRect(0, 0, 10, 10), QStringLiteral("Motor 1"), QString());
    for (int i = 0; i < 5; ++i) {
        QAccessible::State focus;
        focus.focused = true;
        QAccessibleStateChangeEvent focused(&motor, focus);
        ui::Announce(&focused);
        QAccessibleTextInsertEvent typed(edit, i, QStringLiteral("1"));
        ui::Announce(&typed);
    }
    EXPECT_EQ(told.size(), 10u);
}

// The grapher's help is an alert that says its text, told each time it is shown: an alert is
// never held back.
TEST_F(Announcements, TheGraphersHelpIsToldAsItAppears) {
    grapher::Form2 form;
    form.show();
    told.clear();
    form.Command3->click();  // "Ayuda"
    const auto alerts = [this] {
        return std::count_if(told.begin(), told.end(),
                             [](const Told& t) { return t.type == QAccessible::Alert; });
    };
    EXPECT_EQ(alerts(), 1);
    QAccessibleInterface* help = QAccessible::queryAccessibleInterface(form.Text1);
    EXPECT_EQ(help->role(), QAccessible::AlertMessage);
    EXPECT_TRUE(help->text(QAccessible::Value).startsWith(QStringLiteral("Este proyecto")));
    form.Command3->click();
    form.Command3->click();
    EXPECT_EQ(alerts(), 2);
}

// Bare values keep what they show as their name and say what it is.
TEST(BareValues, AreDescribed) {
    testing_support::PlatformRecorder platform;
    platform.Install();
    panel::Form1 form;
    for (const int label : {4, 5, 6, 16, 17, 20}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(form.Label(label));
        EXPECT_FALSE(a->text(QAccessible::Description).isEmpty()) << label;
        EXPECT_EQ(a->text(QAccessible::Name), form.Label(label)->text()) << label;
    }
}

}  // namespace
