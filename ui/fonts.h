#pragma once
// Fonts. "MS Sans Serif" does not exist on Linux; a metric-similar sans serif stands in.

#include <QFont>

namespace ui {

inline constexpr const char* SansSerif = "MS Sans Serif";

// Registers the substitute for "MS Sans Serif" and makes 8.25 pt of it the application font.
void InstallFonts();

// "MS Sans Serif" at a point size, optionally bold. Sizes in pixels at 96 dpi, so the layout
// does not depend on the screen's resolution.
QFont PanelFont(double points, bool bold = false);

// "MS Sans Serif" at a size in pixels, for drawings measured in pixels.
QFont PixelFont(int pixels, bool bold = false);

}  // namespace ui
