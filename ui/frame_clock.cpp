#include "ui/frame_clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <utility>

namespace ui {
namespace {

QPointer<FrameClock>& Instance() {
    static QPointer<FrameClock> clock;
    return clock;
}

// Refresh rates outside this range are not a display's; Xvfb and some drivers report 0.
constexpr double SlowestHz = 20;
constexpr double FastestHz = 500;
constexpr double UsualHz = 60;

}  // namespace

void FrameClock::Start() {
    if (Instance() || !QCoreApplication::instance()) return;
    Instance() = new FrameClock(QCoreApplication::instance());
}

FrameClock* FrameClock::Running() {
    return Instance();
}

qint64 FrameClock::FrameNs() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    double hz = screen ? screen->refreshRate() : 0;
    if (!(hz >= SlowestHz && hz <= FastestHz)) hz = UsualHz;
    return std::llround(1e9 / hz);
}

FrameClock::FrameClock(QObject* application) : QObject(application) {
    elapsed_.start();
    frameEnd_.setSingleShot(true);
    frameEnd_.setTimerType(Qt::PreciseTimer);
    connect(&frameEnd_, &QTimer::timeout, this, &FrameClock::EndFrame);
    application->installEventFilter(this);
}

bool FrameClock::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends a widget window one update request for all its changes since its last paint,
    // posted (update) or sent (repaint); the paint and the flush to the screen follow it.
    if (event->type() != QEvent::UpdateRequest || delivering_ || !watched->isWidgetType())
        return false;
    QWidget* window = static_cast<QWidget*>(watched)->window();
    const qint64 frame = FrameNs();
    qint64 now = Now();
    // A frame whose timer could not run (a handler that does not pump) ends here.
    if (!waiting_.isEmpty() && Over(now, frame)) {
        EndFrame();
        now = Now();
    }
    if (waiting_.isEmpty() && (!framed_ || Over(now, frame))) {
        // The screen has shown the last frame for a whole frame: paint now, and a frame begins.
        frameStart_ = now;
        framed_ = true;
        return false;
    }
    if (!waiting_.contains(window)) waiting_.append(window);
    if (!frameEnd_.isActive()) {
        // The timer counts whole milliseconds: rounded up, so the frame never ends early; the
        // next frame begins at this one's exact end all the same (EndFrame), so frames follow
        // the screen's refresh period, not a whole number of milliseconds.
        const qint64 left = std::clamp<qint64>(frameStart_ + frame - now, 0, frame);
        frameEnd_.start(static_cast<int>((left + 999999) / 1000000));
    }
    return true;  // held: the window stays dirty, and its changes collect until the frame ends
}

int FrameClock::MsToFrameEnd() const {
    const qint64 frame = FrameNs();
    const qint64 now = Now();
    const qint64 left = framed_ && !Over(now, frame) ? frameStart_ + frame - now : frame;
    return static_cast<int>((left + 999999) / 1000000);
}

void FrameClock::EndFrame() {
    frameEnd_.stop();
    const qint64 now = Now();
    const qint64 frame = FrameNs();
    // A frame that ended on time (within the timer's millisecond) is followed by the next one
    // from its exact end; one ended early by hand, or long over, begins a frame now.
    const qint64 end = frameStart_ + frame;
    frameStart_ = framed_ && now >= end && now < end + frame ? end : now;
    framed_ = true;
    const QList<QPointer<QWidget>> windows = std::exchange(waiting_, {});
    delivering_ = true;
    for (const QPointer<QWidget>& window : windows) {
        if (!window) continue;  // destroyed while it waited
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(window, &request);
    }
    delivering_ = false;
}

}  // namespace ui
