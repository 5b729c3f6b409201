#pragma once
// Windows that stay usable under any window manager, whether it honours the window's hints or
// not.

class QWidget;

namespace ui {

// A window that has no minimise box must not stay minimised: a window manager that ignores the
// hint (or a keyboard shortcut) may minimise it anyway, and nothing would bring it back. The
// minimise is undone at once: the window is restored and raised.
void KeepRestored(QWidget* window);

// Shows a window; one that is minimised is restored, and either is raised to the front.
void ShowRestored(QWidget* window);

}  // namespace ui
