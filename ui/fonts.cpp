#include "ui/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <cmath>

namespace ui {

void InstallFonts() {
    // Liberation Sans and Nimbus Sans are metric-compatible with Arial, which is close to
    // MS Sans Serif in width; whichever is installed serves.
    QFont::insertSubstitutions(SansSerif,
                               {"Liberation Sans", "Nimbus Sans", "Arial", "DejaVu Sans"});
    QApplication::setFont(PanelFont(8.25));
}

QFont PanelFont(double points, bool bold) {
    return PixelFont(static_cast<int>(std::lround(points * 96.0 / 72.0)), bold);
}

QFont PixelFont(int pixels, bool bold) {
    QFont font(SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

}  // namespace ui
