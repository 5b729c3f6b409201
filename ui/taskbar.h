#pragma once

#include <QWidget>

namespace ui {

// Asks the window manager to give a top-level window no taskbar button. Call it before the
// window is first shown; on platforms other than X11 it does nothing.
void HideFromTaskbar(QWidget* window);

}  // namespace ui
