#include "grapher/sampler.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

#include "rt/said.h"
#include "ui/frame_clock.h"
#include "ui/interval_timer.h"

namespace grapher {
namespace {

std::atomic<bool>& UiThreadReads() {
    static std::atomic<bool> on{false};
    return on;
}

double SteadyMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The scheduler's attributes of a thread as sched_getattr and sched_setattr take them (the
// kernel's struct sched_attr, its first version), which the C library does not declare.
struct SchedulingAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtimeNs;  // for an ordinary thread: the slice it asks for
    std::uint64_t deadlineNs;
    std::uint64_t periodNs;
};

// Asks the scheduler for short slices (0.1 ms) for the calling thread. A kernel that takes a
// slice from sched_setattr (Linux 6.12 on) then runs a thread that wakes briefly at each tick
// sooner after its wake-up, where it would otherwise wait for a busy machine's other threads to
// use up their own slices (3 ms) past the tick. It asks for no more processor time and needs no
// privilege; where the kernel ignores or refuses it, nothing changes.
void AskForShortSlices() {
    SchedulingAttributes attributes{};
    if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return;
    if (attributes.policy != SCHED_OTHER) return;  // someone's own choice: left alone
    attributes.size = sizeof attributes;
    attributes.flags = 0;
    attributes.runtimeNs = 100'000;
    [[maybe_unused]] const long refused = ::syscall(SYS_sched_setattr, 0, &attributes, 0);
}

}  // namespace

void Sampler::ReadOnUiThread(bool on) {
    UiThreadReads() = on;
}

Sampler::Sampler(QObject* parent, int intervalMs, Read read)
    : QObject(parent),
      read_(std::move(read)),
      intervalMs_(intervalMs),
      onUiThread_(UiThreadReads()) {
    queue_.reserve(1024);
    if (onUiThread_) {
        uiTimer_ = new ui::IntervalTimer(this, intervalMs);
        connect(uiTimer_, &ui::IntervalTimer::timeout, this, &Sampler::Expired);
        return;
    }
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    quitFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (timerFd_ < 0 || quitFd_ < 0) {
        const int error = errno;
        if (timerFd_ >= 0) ::close(timerFd_);
        if (quitFd_ >= 0) ::close(quitFd_);
        throw std::system_error(
            error, std::generic_category(),
            rt::Said("cannot create the ", "no se puede crear el temporizador de muestreo de ") +
                std::to_string(intervalMs) + rt::Said(" ms sampling timer", " ms"));
    }
    // Once a frame: the screen shows no more, and the thread's readings wait in the queue.
    const qint64 frameNs = ui::FrameClock::FrameNs();
    frame_.setTimerType(Qt::PreciseTimer);
    frame_.setInterval(static_cast<int>(std::max<qint64>(1, frameNs / 1000000)));
    connect(&frame_, &QTimer::timeout, this, &Sampler::samplesReady);
    thread_ = std::thread([this] { Run(); });
}

Sampler::~Sampler() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(quitFd_, &one, sizeof one);
        thread_.join();
    }
    if (timerFd_ >= 0) ::close(timerFd_);
    if (quitFd_ >= 0) ::close(quitFd_);
}

void Sampler::Arm(bool on) {
    if (uiTimer_) {
        if (on) {
            uiTimer_->setInterval(intervalMs_);
            uiTimer_->start();
        } else {
            uiTimer_->stop();
        }
        return;
    }
    const long ns = on ? static_cast<long>(intervalMs_) * 1000000L : 0;
    const itimerspec period{{ns / 1000000000L, ns % 1000000000L},
                            {ns / 1000000000L, ns % 1000000000L}};
    if (timerfd_settime(timerFd_, 0, &period, nullptr) != 0) {
        const int error = errno;
        throw std::system_error(
            error, std::generic_category(),
            rt::Said("cannot set the ", "no se puede fijar el temporizador de muestreo de ") +
                std::to_string(intervalMs_) + rt::Said(" ms sampling timer", " ms"));
    }
}

void Sampler::setInterval(int intervalMs) {
    const std::lock_guard lock(mutex_);
    intervalMs_ = intervalMs;
    if (active_) {
        if (uiTimer_) uiTimer_->stop();
        Arm(true);
    }
}

long long Sampler::armedPeriodNs() const {
    if (uiTimer_) return uiTimer_->armedPeriodNs();
    const std::lock_guard lock(mutex_);
    itimerspec now{};
    if (timerfd_gettime(timerFd_, &now) != 0) return 0;
    return static_cast<long long>(now.it_interval.tv_sec) * 1000000000LL + now.it_interval.tv_nsec;
}

void Sampler::start() {
    {
        const std::lock_guard lock(mutex_);
        if (active_) return;
        Arm(true);
        active_ = true;
    }
    if (!uiTimer_) frame_.start();
}

void Sampler::stop() {
    const std::lock_guard lock(mutex_);
    if (!active_) return;
    active_ = false;  // even if disarming failed, nothing is read from here on
    Arm(false);
}

std::vector<Sampler::Reading> Sampler::TakeLocked() {
    if (error_) {
        const std::exception_ptr error = std::exchange(error_, nullptr);
        std::rethrow_exception(error);
    }
    std::vector<Reading> taken;
    taken.swap(queue_);
    queue_.reserve(std::max<std::size_t>(taken.capacity(), 1024));
    return taken;
}

std::vector<Sampler::Reading> Sampler::Take() {
    std::vector<Reading> taken;
    bool idle = false;
    {
        const std::lock_guard lock(mutex_);
        taken = TakeLocked();
        idle = !active_;
    }
    if (idle) frame_.stop();  // nothing more to come until start
    return taken;
}

std::vector<Sampler::Reading> Sampler::Restart() {
    const std::lock_guard lock(mutex_);
    position_ = 0;
    return TakeLocked();
}

std::vector<Sampler::Reading> Sampler::SetStopAtEdge(bool on) {
    const std::lock_guard lock(mutex_);
    stopAtEdge_ = on;
    return TakeLocked();
}

void Sampler::Follow(int x) {
    const std::lock_guard lock(mutex_);
    position_ = x;
}

// One byte, with the time it was read. At the right edge the sweep counts from 0 again, or,
// when it is to stop there, the sampling stops before any byte beyond it is read.
void Sampler::ReadOne() {
    if (!active_) return;
    try {
        const port::Byte value = read_();
        if (queue_.size() >= QueueLimit) queue_.erase(queue_.begin());
        queue_.push_back({value, SteadyMs()});
    } catch (...) {
        error_ = std::current_exception();
        active_ = false;
        Arm(false);
        return;
    }
    if (++position_ < SweepLength) return;
    if (stopAtEdge_) {
        active_ = false;
        Arm(false);
    } else {
        position_ = 0;
    }
}

void Sampler::Run() {
    AskForShortSlices();
    pollfd polled[2] = {{timerFd_, POLLIN, 0}, {quitFd_, POLLIN, 0}};
    for (;;) {
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (polled[1].revents != 0) return;
        if ((polled[0].revents & POLLIN) == 0) continue;
        std::uint64_t expirations = 0;
        const std::lock_guard lock(mutex_);
        // However many intervals have passed, one byte: late ticks skip. Nothing to read means
        // the timer was disarmed meanwhile.
        if (::read(timerFd_, &expirations, sizeof expirations) != sizeof expirations) continue;
        try {
            ReadOne();
        } catch (...) {
            // Disarming failed: the thread stops reading; the window learns it at its Take.
            error_ = std::current_exception();
            active_ = false;
        }
    }
}

// On the UI thread alone nothing runs beside it: the read goes without the lock, so a handler
// that a test's port runs inside it may start and stop the sampling.
void Sampler::Expired() {
    ReadOne();
    emit samplesReady();
}

}  // namespace grapher
