// The panel's own look whatever the application's settings say afterwards, and the thermometer
// drawn empty at 0.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSet>
#include <QStyleFactory>

#include "tests/support/panel_fixture.h"
#include "ui/look.h"
#include "ui/progress_bar.h"

namespace {

using testing_support::PanelTest;

// The colours of the bar's interior: one (the groove) while it is empty.
int InteriorColours(ui::ProgressBar* bar) {
    const QImage image = bar->grab().toImage();
    QSet<QRgb> colours;
    for (int y = 3; y < image.height() - 3; ++y)
        for (int x = 3; x < image.width() - 3; ++x) colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

class Look : public PanelTest {};

TEST_F(Look, TheThermometerIsEmptyAtZeroAndFilledAbove) {
    ui::ProgressBar* bar = form->ProgressBar1;
    bar->setValue(0);
    EXPECT_EQ(InteriorColours(bar), 1);
    const QImage empty = bar->grab().toImage();
    bar->setValue(128);
    EXPECT_GT(InteriorColours(bar), 1);
    EXPECT_NE(bar->grab().toImage(), empty);
}

// A platform theme that sets the application's palette, font and style once the windows exist
// (as qt6ct does) reaches neither the windows nor their controls.
TEST_F(Look, LaterApplicationSettingsDoNotReachTheWindow) {
    const QPalette panel = ui::PanelPalette();
    const QFont font = form->font();
    QPalette dark = panel;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    QApplication::setPalette(dark);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Serif"), 20));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Serif"), 20), "QPushButton");
    EXPECT_EQ(form->palette().color(QPalette::Window), panel.color(QPalette::Window));
    EXPECT_EQ(form->Command(22)->palette().color(QPalette::Button), panel.color(QPalette::Button));
    EXPECT_EQ(form->Command(22)->font().family(), font.family());
    EXPECT_EQ(form->Command(22)->font().pixelSize(), font.pixelSize());
    // Every button's caption still fits inside it.
    for (int n = 1; n <= 37; ++n) {
        QPushButton* b = form->Command(n);
        if (b == nullptr) continue;
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->width() - 2) << n;
    }
    ui::InstallLook();  // the other tests get the panel's application settings back
}

}  // namespace
