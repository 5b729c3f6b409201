#pragma once
// The program's identity on the desktop: the window icon (the same drawing as the installed
// icon of the desktop entry) and the desktop entry's name, by which the desktop groups the
// windows under the entry.

namespace ui {

// The name of the installed desktop entry, trainer-panel.desktop, without its suffix.
inline constexpr const char* DesktopFileName = "trainer-panel";

// Gives every window of the application the program's icon and names its desktop entry. Call
// after the QApplication exists and before the first window is shown.
void InstallAppIcon();

}  // namespace ui
