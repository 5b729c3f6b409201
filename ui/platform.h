#pragma once
// The platform services the panel's handlers rely on: the event pump, the beep, the message
// box, the end of the program, and the run-time error path that turns a RuntimeError thrown in
// a handler into a message box and the end of the program. No exception crosses Qt's event loop.

#include <QAbstractButton>
#include <QString>
#include <functional>

#include "rt/runtime_error.h"

class QWidget;

namespace ui {

inline constexpr const char* AppTitle = "Tavrek";

// Runs the handlers of every pending event of both windows, then returns. A handler it runs
// may itself start a loop that pumps.
void PumpEvents();

// Paints at once what waits for the end of the screen's frame (ui/frame_clock.h). For a handler
// that is about to block: no paint can come while it does, and what it has set is to be seen.
void PaintPending();

// The system beep.
void Beep();

// A message box titled "Tavrek" with the text, an OK button and no icon; returns when closed.
// It belongs to, and stands centred on, the window of `over` (the window whose action it
// answers), or else the active window.
void MessageBox(const QString& text, QWidget* over = nullptr);

// Ends the program at once with the status, from any depth of nested loops. Nothing more is
// written to the port; the port trace is already on disk.
void EndProgram(int status);

// Reports a run-time error in a message box and on stderr, then ends the program non-zero.
void ReportRuntimeError(const rt::RuntimeError& error);

// Runs a handler the way the platform runs an event handler: a RuntimeError (or any other
// exception) that escapes it is reported and ends the program. Asked while only a screen
// reader's requests are being answered (see ReaderOnly), it is queued for the event loop
// instead, where the click of the mouse made at that moment is handled too.
void Invoke(const std::function<void()>& handler);

// For as long as it lives, the program answers a screen reader's requests and handles nothing
// else (a motor's step): a request that would run a handler (a press, a value set) has it
// queued, not run within the wait.
class ReaderOnly {
  public:
    ReaderOnly();
    ~ReaderOnly();
    ReaderOnly(const ReaderOnly&) = delete;
    ReaderOnly& operator=(const ReaderOnly&) = delete;
    static bool Now();

  private:
    bool was_;
};

// Runs a control's handler at once, or, while only a screen reader's requests are being
// answered (see ReaderOnly), queued for the event loop, where a user's action at that moment
// is handled too: a value set by the reader inside a motor's step (a dial, a spin box, a
// choice) is then handled after the step, as the mouse's would be. Nothing runs if `context`
// has gone by then.
void AsUserAction(QObject* context, std::function<void()> handler);

// Connects a button's click to a handler run through Invoke.
void OnClick(QAbstractButton* button, std::function<void()> handler);

// Tests replace the effects that would block or end the test process. Unset members keep the
// real behaviour.
struct PlatformHooks {
    std::function<void(const QString&)> messageBox;
    std::function<void(int)> endProgram;
    std::function<void()> beep;
    std::function<void(const rt::RuntimeError&)> runtimeError;
};
void SetPlatformHooks(PlatformHooks hooks);

}  // namespace ui
