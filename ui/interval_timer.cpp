/*
 * Wraps a kernel monotonic timer descriptor in a Qt object: while the timer is on, a socket
 * notifier turns a readable descriptor into a call of expired(), which reads the expiration count
 * and emits timeout(). The kernel's setting, the notifier's enabled flag and active_ change
 * together in start() and stop(). Every setting goes through Arm(), which turns a refusal into
 * std::system_error.
 */
#include "ui/interval_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "rt/said.h"
namespace ui {

IntervalTimer::IntervalTimer(QObject* parent, int intervalMs)
    : QObject(parent), intervalMs_(intervalMs) {
    fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        throw std::system_error(
            error, std::generic_category(),
            rt::Said("cannot create the ", "no se puede crear el temporizador de ") +
                std::to_string(intervalMs) +
                rt::Said(" ms timer (timerfd_create)", " ms (timerfd_create)"));
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    notifier_->setEnabled(false);
    connect(notifier_, &QSocketNotifier::activated, this, &IntervalTimer::expired);
}

IntervalTimer::~IntervalTimer() {
    delete notifier_;  // before its descriptor goes
    ::close(fd_);
}

void IntervalTimer::armInterval() {
    // The split keeps tv_nsec below one second, as timerfd_settime demands: 1500 ms becomes 1 s
    // and 500000000 ns.
    const long ns = static_cast<long>(intervalMs_) * 1000000L;
    const itimerspec period{{ns / 1000000000L, ns % 1000000000L},
                            {ns / 1000000000L, ns % 1000000000L}};
    Arm(period);
}

void IntervalTimer::start() {
    if (active_) return;
    // Armed before the flag is set: if this throws, the timer still counts as off and start() can
    // be tried again.
    armInterval();
    active_ = true;
    notifier_->setEnabled(true);
}

void IntervalTimer::setInterval(int intervalMs) {
    intervalMs_ = intervalMs;
    if (active_) armInterval();
}

long long IntervalTimer::armedPeriodNs() const {
    itimerspec now{};
    if (timerfd_gettime(fd_, &now) != 0) return 0;
    return static_cast<long long>(now.it_interval.tv_sec) * 1000000000LL + now.it_interval.tv_nsec;
}

void IntervalTimer::stop() {
    if (!active_) return;
    // Disarming also forgets expirations not yet read, so no tick comes after stop().
    active_ = false;  // even if disarming failed, no tick is delivered from here on
    notifier_->setEnabled(false);
    Arm(itimerspec{});
}

void IntervalTimer::Arm(const itimerspec& setting) {
    if (timerfd_settime(fd_, 0, &setting, nullptr) != 0) {
        const int error = errno;
        throw std::system_error(
            error, std::generic_category(),
            rt::Said("cannot set the ", "no se puede fijar el temporizador de ") +
                std::to_string(intervalMs_) +
                rt::Said(" ms timer (timerfd_settime)", " ms (timerfd_settime)"));
    }
}

void IntervalTimer::expired() {
    std::uint64_t expirations = 0;
    // However many intervals have passed since the last tick, one tick: late ticks skip.
    if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations) return;
    // The count has been read by now, so a tick dropped here, even one during a running handler,
    // does not leave the descriptor readable.
    if (!active_ || inTick_) return;
    inTick_ = true;
    emit timeout();
    inTick_ = false;
}

}  // namespace ui
