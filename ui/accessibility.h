#pragma once
// What a screen reader and the keyboard get from the panel's windows: names and descriptions in
// Spanish, frames reported as groups named by their captions, indicators reported as lit or
// unlit, a tab order that follows the reading order, and Enter pressing the focused button.

#include <QList>
#include <QString>
#include <functional>

class QWidget;

namespace ui {

// Registers how the toolkit stand-in's own widgets (frames, indicators) describe themselves.
// Call once, after the QApplication exists.
void InstallAccessibility();

// The accessible name and description of a control.
void Describe(QWidget* control, const QString& name, const QString& description);

// Tab goes through the groups in the order given (a group is a frame, or a single control) and,
// inside each, through its controls row by row, left to right, top to bottom. A control laid
// over a frame belongs to it as if it were its child.
void SetReadingTabOrder(const QList<QWidget*>& groups);

// Enter and Return press the focused button of the window, as Space does.
void PressOnEnter(QWidget* window);

// Escape pressed in the window (and not taken by a control) runs action.
void OnEscape(QWidget* window, std::function<void()> action);

}  // namespace ui
