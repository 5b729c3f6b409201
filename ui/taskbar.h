#pragma once
// How the window manager lists and decorates a top-level window: taskbar buttons and the kind of
// window it is told it is.

#include <QWidget>

namespace ui {

// Asks the window manager to give a top-level window no taskbar button. Call it before the
// window is first shown; on platforms other than X11 it does nothing.
void HideFromTaskbar(QWidget* window);

// Tells the window manager that a top-level window is a tool window (_NET_WM_WINDOW_TYPE_UTILITY,
// with NORMAL after it for managers that do not know the kind), with the decorations of one,
// without making it transient: Qt makes every window of its own Tool kind transient for the
// program's group, and window managers then keep it above every other window of the program,
// where a click or Alt+Tab can no longer put another of them in front of it. The window is an
// ordinary Qt::Window that gets this hint, in a window group of its own (a tool window without a
// transient is taken as transient for its group). Call it before the window is first shown; on
// platforms other than X11 it does nothing.
void MarkAsToolWindow(QWidget* window);

// Makes a fixed-size window with a close box alone (no minimise or maximise box) look so where
// the window manager does not go by the window's Motif hints for those boxes (openbox): told
// the kind of window that manager draws without them, in a window group of its own. Call it
// before the window is first shown; elsewhere it does nothing.
void MarkAsFixedDialog(QWidget* window);

}  // namespace ui
