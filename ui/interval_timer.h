#pragma once
// A periodic timer that keeps its schedule. Qt's timers round every wait up to a whole
// millisecond, so a 1 ms timer drifts to about 930 ticks a second when the program is idle;
// this one is a Linux timerfd, which the kernel expires exactly every interval, watched by the
// event loop. Its ticks are delivered by the same event pump as clicks, inside the pumps of
// running loops too. A tick that comes late lets the missed ones go: they never queue up. The
// timer never re-enters its own handler.

#include <QObject>

class QSocketNotifier;
struct itimerspec;

namespace ui {

class IntervalTimer : public QObject {
    Q_OBJECT
  public:
    // Created off. Throws std::system_error if the system gives no timer.
    IntervalTimer(QObject* parent, int intervalMs);
    ~IntervalTimer() override;

    int interval() const { return intervalMs_; }
    bool isActive() const { return active_; }

    // A new interval; a running timer is re-armed with it, its next tick one new interval later.
    void setInterval(int intervalMs);

    // The period the kernel holds for the timer, in nanoseconds; 0 while it is off.
    long long armedPeriodNs() const;

    // Switches the timer on; the first tick comes one interval later. A running timer goes on
    // as it is. Both throw std::system_error if the system refuses the setting; a handler that
    // calls them reports it as a run-time error.
    void start();
    void stop();

  signals:
    void timeout();

  private:
    void armInterval();
    void expired();
    void Arm(const itimerspec& setting);

    int intervalMs_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    bool active_ = false;
    bool inTick_ = false;
};

}  // namespace ui
