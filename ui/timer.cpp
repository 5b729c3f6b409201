#include "ui/timer.h"

#include <QProperty>
#include <QSocketNotifier>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace ui {
namespace {

// Follows a timer's start, stop and change of interval with a timerfd of the same period, armed
// just after the timer's own schedule begins, so each expiry wakes the loop when a tick is due.
class TimerPacer : public QObject {
public:
    explicit TimerPacer(QTimer* timer) : QObject(timer), timer_(timer) {
        fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ < 0) return;  // the timer still runs, only less exactly
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        notifier_->setEnabled(false);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expiries = 0;
            (void)!::read(fd_, &expiries, sizeof expiries);  // waking the loop was its work
        });
        followActive_ = timer_->bindableActive().addNotifier([this] { Follow(); });
        followInterval_ = timer_->bindableInterval().addNotifier([this] { Follow(); });
    }

    ~TimerPacer() override {
        delete notifier_;
        if (fd_ >= 0) ::close(fd_);
    }

private:
    void Follow() {
        const bool on = timer_->isActive() && timer_->interval() > 0;
        itimerspec period{};
        if (on) {
            const long long ns = static_cast<long long>(timer_->interval()) * 1'000'000;
            period.it_interval = {static_cast<time_t>(ns / 1'000'000'000),
                                  static_cast<long>(ns % 1'000'000'000)};
            period.it_value = period.it_interval;
        }
        ::timerfd_settime(fd_, 0, &period, nullptr);  // a zero period disarms it
        notifier_->setEnabled(on);
    }

    QTimer* timer_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QPropertyNotifier followActive_;
    QPropertyNotifier followInterval_;
};

}  // namespace

QTimer* NewTimer(QObject* parent, int intervalMs) {
    auto* timer = new QTimer(parent);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(intervalMs);
    new TimerPacer(timer);
    return timer;
}

}  // namespace ui
