#pragma once
// What an X11 window manager says about the desktop, for placing windows: the work area (the
// screen less its panels and taskbars) and the size of a window's frame (title bar and borders).
// In Qt's coordinates (device-independent pixels). Elsewhere (Wayland) nothing is known and
// windows cannot be placed at all.

#include <QMargins>
#include <QRect>
#include <chrono>
#include <optional>

#include "ui/placement.h"

class QScreen;
class QWidget;

namespace ui {

// Whether the program can place its windows: not on Wayland, where the compositor does.
bool CanPlaceWindows();

// The part of the screen that windows may cover: the work area that the window manager gives
// (_NET_WORKAREA) within the screen, else the screen's available geometry.
QRect WorkArea(const QScreen* screen);

// The window's frame margins as the window manager gives them (_NET_FRAME_EXTENTS). For a
// window that is not mapped yet they are asked for first (_NET_REQUEST_FRAME_EXTENTS, where the
// manager supports it). Waits at most `wait` for an answer; nothing when none came.
std::optional<QMargins> FrameExtents(QWidget* window, std::chrono::milliseconds wait);

// The frame of a window that is on the screen, where the X server has it: its client area's
// place on the root window grown by margins. Nothing without an X11 window.
std::optional<QRect> FrameOnScreen(QWidget* window, const QMargins& margins);

// Where a window that is about to be shown goes beside the main window (see PlaceBeside), gap
// pixels from it and from the program's other windows on the screen: its whole frame in the
// work area, clear of their frames. The window manager is asked for the frames; where it says
// nothing, Qt's idea of the main window's frame stands for both. The window is taken at the
// client size given, else at its size now.
struct WindowPlacement : Placement {
    QMargins frame;      // the window's own frame, as the window manager gave it or as guessed
    QRect screen;        // the work area it was placed in
    QList<QRect> avoid;  // the frames it keeps clear of, the main window's first
};
WindowPlacement PlaceBesideMain(QWidget& window, QWidget& mainWindow, int gap,
                                QSize size = QSize());

// Puts a window that is not on the screen yet with its frame's corner at place. Qt gives an
// unmapped window's place to the window manager as its client area's (the frame is not known
// yet), and the manager keeps the client there, the title bar above it: the client goes where
// the frame given leaves it. A window that is on the screen is simply moved.
void MoveFrameTo(QWidget& window, QPoint place, const QMargins& frame);

}  // namespace ui
