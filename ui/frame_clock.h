#pragma once
// The frame clock: every window's repaints at the screen's pace.
//
// A handler changes what a control shows at once (its colour, its caption, its value), and the
// event pump delivers input and timer events at once, but the pixels reach the screen at most
// once a screen frame. Qt asks a window to bring its backing store up to date with one update
// request for all the changes since its last paint; the clock lets such a request through when
// the last frame lies a whole frame back, and otherwise holds it until that frame is over. The
// changes made meanwhile collect in the window's dirty region and are painted together, from
// the state the controls have then. So everything that lasts a frame is painted, the last state
// always is, and a loop that changes a control on every pass pays for the change only, not for a
// repaint and a trip to the display server each time.
//
// Nothing runs while nothing changes: the clock's timer is armed only while a request waits.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace ui {

class FrameClock : public QObject {
    Q_OBJECT
  public:
    // Paces every window of the application from now on; calling it again changes nothing.
    // Needs the application object; the clock goes with it.
    static void Start();

    // The running clock, or null before Start.
    static FrameClock* Running();

    // The length of a frame: the primary screen's refresh period where Qt reports a plausible
    // rate, else that of 60 Hz.
    static qint64 FrameNs();

    // Whether a held update request waits for the end of the frame.
    bool holding() const { return !waiting_.isEmpty(); }
    // The wait, in ms, that the frame's end was set for when the held requests began to wait;
    // -1 while none waits.
    int HoldMs() const { return frameEnd_.isActive() ? frameEnd_.interval() : -1; }

    // Ends the frame now and lets the held requests through (the timer does this at the frame's
    // end).
    void EndFrame();

    // When the frame under way ends, on the clock frames are measured with.
    qint64 FrameEndNs() const { return frameStart_ + FrameNs(); }
    // Whole milliseconds, rounded up, until the frame under way ends, or until the end of a
    // frame begun now when none is under way: a timer set for it fires once the frame is over,
    // when a repaint goes to the screen at once.
    int MsToFrameEnd() const;

    // Tests replace the clock that frames are measured with (nanoseconds, monotonic).
    void SetClockForTest(std::function<qint64()> now) { now_ = std::move(now); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    explicit FrameClock(QObject* application);
    qint64 Now() const { return now_ ? now_() : elapsed_.nsecsElapsed(); }
    // Whether the frame begun at frameStart_ is over (or the clock was set back).
    bool Over(qint64 now, qint64 frame) const {
        return now - frameStart_ >= frame || now < frameStart_;
    }

    QElapsedTimer elapsed_;
    std::function<qint64()> now_;
    qint64 frameStart_ = 0;
    bool framed_ = false;  // a frame has been painted since the clock started
    bool delivering_ = false;
    QList<QPointer<QWidget>> waiting_;
    QTimer frameEnd_;
};

}  // namespace ui
