#pragma once
// The panel's own look, whatever the desktop says: one style (Fusion), one light palette and the
// panel's fonts. A platform theme, a style override or the user's font settings change the rest
// of the desktop, not these windows.

#include <QPalette>

class QWidget;

namespace ui {

// The focus ring drawn around the control that has the keyboard's focus: its black width, and
// the white edge around it.
inline constexpr int FocusRingWidth = 2;
inline constexpr int FocusRingHalo = 1;

// The light palette the layout's colours are written against.
QPalette PanelPalette();

// Makes the panel's style and palette the application's and installs its fonts. Call once,
// after the QApplication exists. Themes that apply their settings once the event loop runs are
// overruled again then.
void InstallLook();

// Gives a top-level window and each of its controls the panel's palette and font as their own
// (where a control has none of its own), so that later changes of the application's palette or
// font, or a theme's fonts for classes of widgets, do not reach them.
void ApplyLook(QWidget* window);

}  // namespace ui
