#pragma once
// What a screen reader and the keyboard get from the panel's windows: names and descriptions in
// Spanish, frames reported as groups named by their captions, indicators reported as lit or
// unlit, a tab order that follows the reading order, and Enter pressing the focused button.

#include <QAccessible>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QAbstractButton;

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

// Tells a screen reader that listens that an indicator has changed between lit and unlit.
void AnnounceIndicator(QWidget* indicator);

// Answers the screen reader's requests waiting now (what a control is called, what it says) and
// nothing else: no handler, timer, paint or input. For a wait that handles no events (a motor's
// step), so that a screen reader is not kept waiting for it. Nothing when no reader listens.
void ServeScreenReader();
// Tests answer in ServeScreenReader's place: the requests of a reader of their own (none: Qt's
// bridge to the accessibility bus).
void SetScreenReaderServer(std::function<void()> server);

// Changes of a control's name, description, value, text or state reach a screen reader at most
// this often: the first change after a quiet while at once, later ones gathered and sent as one,
// with the control's state as it is then, when the while is over. So a reader keeps up while
// the motors and the run loops change labels and LEDs hundreds of times a second, and the last
// value is always the one it is told. Every other event (focus, windows shown) goes at once.
inline constexpr int AnnouncementGapMs = 300;
// Tells a screen reader that listens of a change of the program's own, gathered as above.
void Announce(QAccessibleEvent* event);
// Sends the changes gathered now, as their timers would (tests).
void FlushAnnouncements();
// Where the events go instead of the platform's accessibility bridge (tests); empty: the bridge.
void SetAnnouncementSink(std::function<void(QAccessibleEvent*)> sink);

// A click of from made while it has the keyboard focus gives the focus to partner: at once if
// partner is enabled, otherwise as soon as the click enables it (the ON button that disables
// itself hands the focus to its OFF). Connect it before the click's handler, so that the focus
// has moved before a handler that runs a loop starts it.
void PassFocusOnClick(QAbstractButton* from, QWidget* partner);

// A text that appears by itself (the grapher's help) is told to a screen reader as it appears:
// an alert whose text is the text's, sent each time it is shown. Call before it is first shown.
void AnnounceWhenShown(QWidget* text);

// A drawing with stand-ins over it is a group whose parts a screen reader finds in reading order,
// as the eye reads them. Call before the widget is first shown.
void ReadInScreenOrder(QWidget* group);

// An invisible stand-in over a drawing for one thing that the drawing shows (an LED, a motor):
// a screen reader finds it where the thing is drawn and reads its name, then its text ("encendido",
// the motor's position). It takes neither the mouse nor the focus.
class Spot : public QWidget {
    Q_OBJECT
  public:
    Spot(QWidget* parent, const QRect& rect, const QString& name, const QString& description);

    const QString& Text() const { return text_; }
    // Changes what it says; a screen reader that listens is told.
    void SetText(const QString& text);

  private:
    QString text_;
};

}  // namespace ui
