#pragma once
// Windows that stay usable under any window manager, whether it honours the window's hints or
// not.

#include <chrono>

class QWidget;

namespace ui {

// A window that has no minimise box must not stay minimised: a window manager that ignores the
// hint (or a keyboard shortcut) may minimise it anyway, and nothing would bring it back. The
// minimise is undone at once: the window is restored and raised.
void KeepRestored(QWidget* window);

// Shows a window; one that is minimised is restored, and either is raised to the front.
void ShowRestored(QWidget* window);

// Lets the events through until the window manager has put a window that was just shown on
// the screen (it is exposed), for at most `wait`: where it stands is known from then on.
void WaitUntilOnScreen(QWidget* window, std::chrono::milliseconds wait);

// Brings a window to the front and gives it the keyboard at a request from outside the window
// system's events (another start of the program): restored, raised and activated. On X11 the
// activation is asked as a pager or taskbar asks it (_NET_ACTIVE_WINDOW from the user), which
// window managers grant; an application's own request, with the time of its last event, is
// often only shown as a window that wants attention.
void BringToFront(QWidget* window);

}  // namespace ui
