// The main window as created and after its Load: texts, port writes, state and layout.

#include <QGuiApplication>
#include <QScreen>

#include "panel/data_lines.h"
#include "tests/support/panel_fixture.h"
#include "ui/caption.h"

using testing_support::PanelTest;
using testing_support::PortWrite;

TEST_F(PanelTest, LoadWritesControlIdleThenZeroToLpt1Only) {
    // Base 888 is 0x378 and its control register is base + 2, 890. The whole list is compared, so
    // an extra write, a write to another port or the reverse order fails.
    EXPECT_EQ(port->writes, (std::vector<PortWrite>{{890, 11}, {888, 0}}));
    EXPECT_EQ(port->reads, 0u);
}

TEST_F(PanelTest, LoadSetsTheStateRecord) {
    const panel::PanelState& s = form->State;
    EXPECT_EQ(s.PortBase, 888);
    // This is 1500 times 999, the scroll bar's value checked on the next line.
    EXPECT_EQ(s.StepDelay, 1498500);
    EXPECT_EQ(form->VScroll1->value(), 999);
    EXPECT_EQ(s.Motor1Phase, 0);
    // The two motors do not start alike: motor 1 begins at 0 and motor 2 at 4.
    EXPECT_EQ(s.Motor2Phase, 4);
    EXPECT_EQ(s.DataLatch, 0);
    // Load has written 11 to the control register, yet the latch stays 0, so the latch is not a
    // copy of what the port last received.
    EXPECT_EQ(s.ControlLatch, 0);
    EXPECT_EQ(s.TickCount, 0);
    EXPECT_EQ(s.MotorRun, 0);
    EXPECT_EQ(s.ReadRun, 0);
    EXPECT_EQ(s.ThermoRun, 0);
}

TEST_F(PanelTest, PortTextsShowOneAmpersandOnTheLabelAndTwoOnThePanel) {
    // caption() keeps the doubled ampersand as set, while text() gives what the label shows.
    // PortPanel() returns the doubled form unreduced.
    EXPECT_EQ(form->Label(4)->caption(), "LPT=1  &&H 378");
    EXPECT_EQ(form->Label(4)->text(), "LPT=1  &H 378");
    EXPECT_EQ(form->PortPanel(), "LPT=1  &&H 378");
    EXPECT_EQ(form->ActivityPanel(), "");
    EXPECT_TRUE(form->Option(1)->isChecked());
    EXPECT_FALSE(form->Option(2)->isChecked());
    EXPECT_FALSE(form->Option(3)->isChecked());
}

TEST_F(PanelTest, EveryIndicatorStartsInTheWindowBackgroundColour) {
    // Taken from the form's own palette rather than a fixed colour, so the test holds under any
    // desktop theme.
    const ui::VbColor background = ui::FromQColor(form->palette().color(QPalette::Base));
    for (auto* s : form->Shape1) EXPECT_EQ(s->backColor(), background);
    for (auto* s : form->Shape2) EXPECT_EQ(s->backColor(), background);
    for (auto* s : form->Shape3) EXPECT_EQ(s->backColor(), background);
}

TEST_F(PanelTest, WindowIsAFixedDialogWithItsCaption) {
    const QString caption = form->windowTitle();
    EXPECT_TRUE(caption.startsWith("DEMO Software tavrek "));
    EXPECT_TRUE(caption.endsWith(" Corvanta"));
    // 20 characters for "DEMO Software tavrek", 8 for "Corvanta" and 101 between them, the spaces
    // next to both included: 129 in all.
    EXPECT_EQ(caption.size(), 20 + 101 + 8);
    EXPECT_EQ(form->size(), QSize(692, 389));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
}

TEST_F(PanelTest, LoadButtonsStartWithEveryOnEnabledAndEveryOffDisabled) {
    for (const panel::DataLineRow& d : panel::DataLines) {
        EXPECT_EQ(form->Command(d.onButton)->text(), "ON");
        EXPECT_EQ(form->Command(d.offButton)->text(), "OFF");
        EXPECT_TRUE(form->Command(d.onButton)->isEnabled());
        EXPECT_FALSE(form->Command(d.offButton)->isEnabled());
        // The data line buttons are children of the form itself, while the control line buttons
        // below belong to Frame(7); their coordinates count from those parents.
        EXPECT_EQ(form->Command(d.onButton)->parentWidget(), form.get());
    }
    for (const panel::ControlLineRow& c : panel::ControlLines) {
        EXPECT_TRUE(form->Command(c.onButton)->isEnabled());
        EXPECT_FALSE(form->Command(c.offButton)->isEnabled());
        EXPECT_EQ(form->Command(c.onButton)->parentWidget(), form->Frame(7));
    }
}

// Places in twips from the layout, converted at 15 twips a pixel.
TEST_F(PanelTest, ControlsStandWhereTheLayoutPutsThem) {
    struct Case {
        QWidget* widget;
        QRect px;
    };
    // D0 at x 640 and D7 at x 416 are 224 pixels apart, which is 7 columns of 32. The status bar
    // ends at 364 + 25 = 389, the height of the window.
    const Case cases[] = {
        {form->Frame(4), {0, 8, 193, 105}},
        {form->Frame(2), {504, 136, 185, 129}},
        {form->Command(panel::cmd::DataLineOn(0)), {640, 296, 33, 17}},     // D0 ON, rightmost
        {form->Command(panel::cmd::DataLineOff(7)), {416, 312, 33, 17}},    // D7 OFF, leftmost
        {form->Command(panel::cmd::ControlLineOff(3)), {104, 56, 33, 25}},  // C3 OFF in Frame7
        {form->Command(panel::cmd::Exit), {8, 64, 73, 33}},                 // "Salir" in Frame8
        {form->VScroll1, {480, 136, 17, 129}},
        {form->StatusBar1, {0, 364, 692, 25}},
        {form->Picture1, {200, 56, 276, 211}},
        {form->Shape1[0], {253, 130, 9, 9}},
        {form->Shape2[3], {66, 130, 9, 9}},
        {form->Shape3[12], {163, 136, 7, 17}},
    };
    for (const Case& c : cases) {
        // geometry() is relative to the parent widget, so the buttons inside a frame have small
        // coordinates that are not places in the window.
        EXPECT_EQ(c.widget->geometry(), c.px) << c.widget->metaObject()->className();
    }
}

TEST_F(PanelTest, CaptionsShowDoubledAmpersandsAsOne) {
    EXPECT_EQ(ui::ShownCaption(form->Frame(3)->caption()), "Lectura en el puerto &H378 DATOS IN");
    EXPECT_EQ(form->Option(2)->text(), "LPT2 &&H3BC");  // the button shows it as "LPT2 &H3BC"
    // Texts are compared letter by letter, the space at the end of "Lectura " included.
    EXPECT_EQ(form->Command(panel::cmd::ReadStart)->text(), "Lectura ");
    EXPECT_EQ(form->Label(15)->text(), "Inicio de Teimpo");
    EXPECT_EQ(form->Label(16)->text(), "000");
    EXPECT_EQ(form->Text1->text(), "1");
    // Three characters limit the tick counter's target to 999 at most.
    EXPECT_EQ(form->Text1->maxLength(), 3);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 1);
}

TEST_F(PanelTest, AutoSizeLabelsFollowTheirCaption) {
    ui::Label* label6 = form->Label(6);
    // Measured under the caption the label starts with. The last check expects this same width
    // after "OFF" is set, so it relies on the label starting as "OFF".
    const int narrow = label6->width();
    label6->setCaption("ON Lectura =255");
    EXPECT_GT(label6->width(), narrow);
    label6->setCaption("OFF");
    EXPECT_EQ(label6->width(), narrow);
}

TEST_F(PanelTest, SalirEndsTheProgramWithStatusZeroAndWritesNothing) {
    // Load has already written to the port, so the count is taken first and only writes caused by
    // the click would change it.
    const std::size_t writes = port->writes.size();
    Click(panel::cmd::Exit);
    EXPECT_EQ(platform.endStatus, 0);
    EXPECT_EQ(port->writes.size(), writes);
}

TEST_F(PanelTest, TheCloseBoxEndsTheProgramLikeSalir) {
    form->show();
    // Closing the window has to reach the same program end as the button, seen here as status 0 in
    // the fake platform.
    form->close();
    EXPECT_EQ(platform.endStatus, 0);
}

TEST(Captions, AmpersandRule) {
    EXPECT_EQ(ui::ShownCaption("LPT1 &&H378"), "LPT1 &H378");
    EXPECT_EQ(ui::ShownCaption("&Salir"), "Salir");
    // Each pair becomes one ampersand in a single pass: four give two, and those two are not
    // reduced again. A lone ampersand vanishes, before a letter or at the end.
    EXPECT_EQ(ui::ShownCaption("a&&&&b"), "a&&b");
    EXPECT_EQ(ui::ShownCaption("fin&"), "fin");
}
