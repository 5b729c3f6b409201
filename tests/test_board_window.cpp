// The board window on Qt's offscreen platform: its LEDs drawn from the levels at the pins, the
// DIP switch flipped by clicks, the port and input selectors, the coalesced repaints and the
// close box that only minimises.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDial>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <algorithm>
#include <vector>

#include "board_window/board_window.h"
#include "rt/said.h"
#include "sim_board/sim_board.h"
#include "ui/language.h"

namespace {

using board::BoardView;
namespace geometry = board::geometry;

// Each test gets a fresh board and window. It acts on the board through port writes or on the
// window through clicks, then checks the other side through Shown(), the drawn pixels or the
// board's own values.
class BoardWindowTest : public ::testing::Test {
  protected:
    // Declared before the window, which is built on it: members are destroyed in reverse order, so
    // the board is still there when the window's destructor hands the input back to the DIP
    // switch.
    sim::SimBoard sim{0};
    board::BoardWindow window{sim};

    // The lit/unlit state of the twelve LEDs as the view draws them: C0-C3, then D0-D7.
    std::vector<bool> LedsDrawn() {
        // The grab must follow a Refresh, so that the picture shows the latest writes.
        window.Refresh();
        const QImage image = window.View()->grab().toImage();
        std::vector<bool> lit;
        auto read = [&](QPoint centre) {
            const QColor c = image.pixelColor(centre);
            // The centre pixel must be exactly one of the two LED colours. A wrong place or a
            // blended pixel then fails here instead of passing for an unlit LED.
            EXPECT_TRUE(c == BoardView::LedColor(true) || c == BoardView::LedColor(false))
                << c.name().toStdString();
            lit.push_back(c == BoardView::LedColor(true));
        };
        for (int k = 0; k < 4; ++k) read(geometry::ControlLed(k));
        for (int n = 0; n < 8; ++n) read(geometry::DataLed(n));
        return lit;
    }

    // Sends only the press, straight to the view, so the flip must happen on the press and is done
    // when this returns. The place is in full-size coordinates; the compact layout needs them
    // scaled.
    void ClickSwitch(int switchNumber) {
        const QPointF at = geometry::DipLeverRect(switchNumber).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, window.View()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.View(), &press);
    }
};

// The leftmost character is C0 or D0, the reverse of a written binary number: the byte 5 (bits 0
// and 2) is "10100000".
std::vector<bool> Leds(const char* c0to3, const char* d0to7) {
    std::vector<bool> lit;
    for (const char* s : {c0to3, d0to7}) {
        for (; *s; ++s) lit.push_back(*s == '1');
    }
    return lit;
}

TEST_F(BoardWindowTest, LedsShowTheLevelsAtThePins) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> writes;  // address, byte
        std::vector<bool> leds;
    };
    const Case cases[] = {
        {"ControlIdle and DataLatch 129",
         {{890, port::ControlIdle}, {888, 129}},
         Leds("0000", "10000001")},
        {"ControlLatch 15", {{890, port::ControlByte(15)}}, Leds("1111", "00000000")},
        {"ControlLatch 8: C3 only", {{890, port::ControlByte(8)}}, Leds("0001", "00000000")},
        {"bits 0-3 set: only C2, not inverted, is high", {{890, 0x0F}}, Leds("0010", "00000000")},
        {"inputs: the DIP switch, not the register",
         {{888, 255}, {890, port::ControlReadMode}},
         Leds("0000", "10100000")},
        {"another port's writes are not shown", {{956, 255}, {958, 4}}, Leds("0000", "00000000")},
    };
    // 5 differs from every data byte written below, so the inputs case can tell the switch from
    // the register, and the output cases show that the switch does not reach the LEDs.
    sim.SetDip(5);
    for (const Case& c : cases) {
        // All cases share one board, so the shown port goes back to outputs at 0 first. Without
        // this the last case would still have the input mode and the 255 left by the case before
        // it.
        sim.Out(890, port::ControlIdle);
        sim.Out(888, 0);
        for (const auto& [address, byte] : c.writes)
            sim.Out(static_cast<std::uint16_t>(address), static_cast<port::Byte>(byte));
        EXPECT_EQ(LedsDrawn(), c.leds) << c.what;
    }
}

TEST_F(BoardWindowTest, ThePortSelectorShowsAnotherPortsBoard) {
    sim.Out(956, 0x0F);
    sim.Out(958, port::ControlReadMode);
    EXPECT_EQ(window.Shown().portIndex, 0);
    window.PortChoice[1]->click();
    EXPECT_EQ(window.Shown().portIndex, 1);
    EXPECT_TRUE(window.Shown().dataLinesAreInputs);
    // 0x30 is bits 4 and 5, so D4 and D5 light. The 0x0F in that port's data register would have
    // lit D0 to D3 instead.
    sim.SetDip(0x30);
    EXPECT_EQ(LedsDrawn(), Leds("0000", "00001100"));
    window.PortChoice[0]->click();
    EXPECT_FALSE(window.Shown().dataLinesAreInputs);
}

// Switch n flips bit 8 - n: switch 8 gives 1, switch 6 adds 4 to make 5, switch 1 adds 0x80 to
// make 0x85, and a second click on switch 1 takes it off again.
TEST_F(BoardWindowTest, ClickedSwitchesSetTheDipSwitchSwitchOneOnD7) {
    ClickSwitch(8);
    EXPECT_EQ(sim.Dip(), 1);
    ClickSwitch(6);
    EXPECT_EQ(sim.Dip(), 5);
    ClickSwitch(1);
    EXPECT_EQ(sim.Dip(), 0x85);
    ClickSwitch(1);
    EXPECT_EQ(sim.Dip(), 5);
    EXPECT_EQ(window.Shown().dip, 5);
    sim.Out(890, port::ControlReadMode);
    EXPECT_EQ(sim.In(888), 5);
}

// Drawn smaller for a narrow strip of the screen: the board alone, its LEDs drawn where they
// are at the scale (8 pixels or more across at the least scale), its switches still clicked at
// their scaled places, the levers' stand-ins with them; "Controles" brings the whole window back.
TEST_F(BoardWindowTest, TheCompactLayoutIsTheBoardAloneAtAScaleThatStillWorks) {
    // Measured before any scaling, to check the shrunken lever against and to prove that the full
    // layout comes back exactly.
    const QRect leverAtOne = window.View()->Lever(8)->geometry();
    // Places of one flat colour in the full-size drawing (none of the lights), across the board
    // and the motors' panel: the smaller drawing shows each at its scaled place.
    const QImage full = window.View()->grab().toImage();
    // A 9 by 9 square of one colour leaves a margin around the point, so smoothing and rounding in
    // the smaller drawing cannot mix in a neighbouring colour. The grid below stays 20 pixels from
    // the edges, which keeps the square inside the image.
    const auto flat = [&](QPoint at) {
        for (int dx = -4; dx <= 4; ++dx)
            for (int dy = -4; dy <= 4; ++dy)
                if (full.pixel(at + QPoint(dx, dy)) != full.pixel(at)) return false;
        return true;
    };
    std::vector<QPoint> flats;
    for (int x = 20; x < geometry::ViewSize.width() - 20; x += 40)
        for (int y = 20; y < geometry::ViewSize.height() - 20; y += 40)
            if (flat(QPoint(x, y))) flats.emplace_back(x, y);
    // Guards against an empty check: with no flat places the colour loop below would pass without
    // comparing anything.
    ASSERT_GE(flats.size(), 6u);
    ASSERT_TRUE(std::any_of(flats.begin(), flats.end(),
                            [](QPoint f) { return f.x() > geometry::Pcb.right(); }));
    // The second pass goes from one compact scale straight to another, without the full layout
    // between them.
    for (const qreal scale : {board::BoardWindow::MinScale, 0.8}) {
        window.UseCompactLayout(scale);
        EXPECT_TRUE(window.Compact());
        const QSize drawing = BoardView::ScaledSize(scale);
        EXPECT_EQ(window.size(), drawing);
        EXPECT_EQ(window.View()->size(), drawing);
        EXPECT_GE(2 * geometry::LedRadius * scale, 8.0);
        // The window is not shown in this test, so isVisible() would be false for all its
        // children. isVisibleTo() tells whether the child would appear if the window did.
        EXPECT_FALSE(window.PortChoice[0]->isVisibleTo(&window));
        EXPECT_TRUE(window.Controls->isVisibleTo(&window));
        EXPECT_TRUE(QRect(QPoint(0, 0), drawing).contains(window.Controls->geometry()));

        // Undoes the click of the pass before. The full-size picture was taken with the switch at
        // 0, and the click below must turn 0 into 1, not 1 into 0.
        sim.SetDip(0);
        window.Refresh();
        const QImage plain = window.View()->grab().toImage();
        for (const QPoint f : flats) {
            EXPECT_EQ(plain.pixelColor((QPointF(f) * scale).toPoint()), full.pixelColor(f))
                << "at " << f.x() << "," << f.y() << ", scale " << scale;
        }
        sim.Out(888, 0x81);  // D0 and D7 lit
        window.Refresh();
        const QImage image = window.View()->grab().toImage();
        const auto drawn = [&](QPoint centre) {
            return image.pixelColor((QPointF(centre) * scale).toPoint());
        };

        EXPECT_EQ(drawn(geometry::DataLed(0)), BoardView::LedColor(true));
        EXPECT_EQ(drawn(geometry::DataLed(7)), BoardView::LedColor(true));
        EXPECT_EQ(drawn(geometry::DataLed(3)), BoardView::LedColor(false));

        const QPointF at = QPointF(geometry::DipLeverRect(8).center()) * scale;
        QMouseEvent press(QEvent::MouseButtonPress, at, window.View()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.View(), &press);
        EXPECT_EQ(sim.Dip(), 1);
        const QRect lever = window.View()->Lever(8)->geometry();
        EXPECT_TRUE(lever.contains(at.toPoint()));
        // The extra pixel allows for rounding the scaled rectangle to whole pixels.
        EXPECT_LE(lever.width(), qRound(leverAtOne.width() * scale) + 1);
        sim.Out(888, 0);
    }
    window.Controls->click();
    EXPECT_FALSE(window.Compact());
    EXPECT_EQ(window.size(), board::BoardWindow::Size);
    EXPECT_EQ(window.View()->size(), geometry::ViewSize);
    EXPECT_EQ(window.View()->Lever(8)->geometry(), leverAtOne);
    EXPECT_TRUE(window.PortChoice[0]->isVisibleTo(&window));
    EXPECT_FALSE(window.Controls->isVisibleTo(&window));
}

// The compact layout's button, the notice of a screen without room and the lines on the
// terminal where the window cannot be placed, in each language.
TEST(BoardWindowTexts, TheNoticeAndTheButtonFollowTheLanguage) {
    sim::SimBoard sim{0};
    {
        // Two settings are involved: this one chooses the language of the terminal lines, while
        // InstallLanguage below is for the window's texts. Each window is built after they are
        // set.
        rt::SetSpanishLines(true);
        board::BoardWindow spanish{sim};
        EXPECT_EQ(spanish.Controls->text(), "Controles");
        EXPECT_EQ(spanish.NoRoom->text(),
                  "La pantalla no tiene lugar para esta ventana junto a la ventana principal sin "
                  "taparla.");
        EXPECT_EQ(board::BoardWindow::NoRoomLine(),
                  "la pantalla no tiene lugar para la ventana de la tarjeta junto a la ventana "
                  "principal; empieza minimizada");
        EXPECT_EQ(board::BoardWindow::CannotPlaceLine(),
                  "en Wayland no se pueden situar las ventanas: el compositor sitúa la ventana de "
                  "la tarjeta, y puede ponerla sobre la ventana principal");
    }
    rt::SetSpanishLines(false);
    ui::InstallLanguage(ui::Language::English);
    {
        board::BoardWindow english{sim};
        EXPECT_EQ(english.Controls->text(), "Controls");
        EXPECT_EQ(english.NoRoom->text(),
                  "The screen has no room for this window beside the main window without "
                  "covering it.");
        EXPECT_EQ(board::BoardWindow::NoRoomLine(),
                  "the screen has no room for the board window beside the main window; it starts "
                  "minimised");
        EXPECT_EQ(board::BoardWindow::CannotPlaceLine(),
                  "windows cannot be placed on Wayland: the compositor places the board window, "
                  "and may put it over the main window");
    }
    // The language was installed outside the block and outlasts the window, so it is undone here;
    // the title test, for one, expects Spanish.
    ui::RemoveLanguage();
}

TEST_F(BoardWindowTest, TheConverterDrivesTheInputsFromTheKnobOrTheGenerator) {
    // 9, 200 and the square wave's 0 or 255 are all different, so each read tells which source
    // drives the lines.
    sim.SetDip(9);
    sim.Out(890, port::ControlReadMode);
    window.ConverterDrives->click();
    window.Knob->setValue(200);
    EXPECT_EQ(sim.In(888), 200);
    // The board answers with the knob's value at once, but the window's copy of the lines is
    // checked only after a new look.
    window.Refresh();
    EXPECT_EQ(window.Shown().dataLines, 200);
    EXPECT_TRUE(window.Shown().converterDrives);
    // Choosing a generator must also check its button. The wave may be in either half when it is
    // read, so both extremes are accepted.
    window.UseGenerator(sim::SignalGenerator(sim::Waveform::Square, 1));
    EXPECT_TRUE(window.GeneratorFeeds->isChecked());
    const int level = sim.In(888);
    EXPECT_TRUE(level == 0 || level == 255) << level;
    window.DipDrives->click();
    EXPECT_EQ(sim.In(888), 9);
}

TEST_F(BoardWindowTest, RepaintsOnlyWhenWhatItShowsChanged) {
    // Takes in the starting state, so that the answers below speak only of later changes.
    window.Refresh();
    // A burst of writes between two looks is one repaint.
    for (int i = 0; i < 1000; ++i) sim.Out(888, static_cast<port::Byte>(i));
    EXPECT_TRUE(window.Refresh());
    EXPECT_FALSE(window.Refresh());
    // Writes that change nothing shown ask for no repaint.
    sim.Out(888, sim.RegistersOf(0).data);
    // 634 is the control register of the port based at 632, which is not the one shown.
    sim.Out(634, 0x0B);
    EXPECT_FALSE(window.Refresh());
    // The DIP switch shows even while the lines are outputs.
    sim.SetDip(3);
    EXPECT_TRUE(window.Refresh());
}

TEST_F(BoardWindowTest, HasNoCloseBoxAndACloseRequestMinimises) {
    EXPECT_EQ(window.windowTitle(), "Tarjeta simulada");
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    window.show();
    // close() returns false when the window refuses the close event; the request must end in the
    // minimised state instead.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
}

// The board outlives the window here. Once the window has gone, its knob's 77 must no longer drive
// the input, which returns to the switch's 6. BoardInput() is asked directly, so no port has to be
// put in input mode.
TEST(BoardWindowLifetime, GivesTheInputBackToTheDipSwitchWhenItGoes) {
    sim::SimBoard sim(6);
    {
        board::BoardWindow window(sim);
        window.ConverterDrives->click();
        window.Knob->setValue(77);
        EXPECT_EQ(sim.BoardInput(), 77);
    }
    EXPECT_EQ(sim.BoardInput(), 6);
}

}  // namespace
