#pragma once
// Where the program's own windows stood, per screen size, across starts, as desktop programs
// remember it: a settings file, $XDG_CONFIG_HOME/trainer-panel/windows.conf (~/.config without
// it), with one group per screen size ("1280x800"). The main window is not among them: it is
// always centred. Off the screen (the offscreen and minimal platforms: tests, programs that run
// the panel) nothing is read or written.

#include <QString>
#include <QVariant>

class QScreen;

namespace ui {

// Whether windows are remembered here at all.
bool RemembersWindows();

// What was remembered of a window on a screen of this size; invalid if nothing.
QVariant Recall(const QScreen* screen, const QString& window, const QString& what);

// Remembers it, written to the file at once.
void Remember(const QScreen* screen, const QString& window, const QString& what,
              const QVariant& value);

}  // namespace ui
