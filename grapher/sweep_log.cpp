/*
 * Keeps the bytes of the current sweep with their running times, plus the last full sweep. Begin
 * fixes the start time that Add measures against, and Resume moves it past a pause. Without a
 * Begin, times count from the clock's own zero.
 */
#include "grapher/sweep_log.h"

#include <QString>
#include <algorithm>
#include <chrono>

namespace grapher {

SweepLog::SweepLog() {
    clock_ = [] {
        using namespace std::chrono;
        return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
    };
    current_.reserve(SweepSamples);
    lastFull_.reserve(SweepSamples);
}

void SweepLog::Begin(std::optional<double> atMs) {
    // Swapping keeps both reserved buffers in use; the older sweep lands in current_ and is
    // cleared next.
    if (current_.size() == SweepSamples) std::swap(lastFull_, current_);
    current_.clear();
    beganMs_ = atMs && steady_ ? *atMs : clock_();
    paused_ = false;
}

double SweepLog::RunningMs() const {
    return (paused_ ? pausedAtMs_ : clock_()) - beganMs_;
}

void SweepLog::Add(port::Byte value, std::optional<double> readMs) {
    if (current_.size() == SweepSamples) return;  // a sweep never holds more than its width
    // A byte read before the sweep began (by the clock) counts from its beginning.
    const double ms =
        readMs && steady_ && !paused_ ? std::max(0.0, *readMs - beganMs_) : RunningMs();
    current_.push_back({ms, value});
}

void SweepLog::Pause() {
    if (paused_) return;
    pausedAtMs_ = clock_();
    paused_ = true;
}

void SweepLog::Resume() {
    if (!paused_) return;
    // Begun at 100, paused at 150, resumed at 400: the start becomes 350, so running time
    // continues from 50.
    beganMs_ += clock_() - pausedAtMs_;
    paused_ = false;
}

const SweepSample* SweepLog::At(int n) const {
    if (n < 1 || n > static_cast<int>(current_.size())) return nullptr;
    return &current_[static_cast<std::size_t>(n - 1)];
}

QByteArray SweepLog::Csv() const {
    QByteArray out = "time_ms,sample,value\n";
    const auto rows = [&out](const std::vector<SweepSample>& sweep, double offsetMs) {
        int n = 0;
        for (const SweepSample& s : sweep) {
            out += QByteArray::number(offsetMs + s.ms, 'f', 3) + ',' + QByteArray::number(++n) +
                   ',' + QByteArray::number(s.value) + '\n';
        }
    };
    rows(lastFull_, 0);
    // With a full sweep ending at 200 ms, a sample at 1 ms is written as 201.000; numbering
    // restarts at 1.
    rows(current_, lastFull_.empty() ? 0 : lastFull_.back().ms);
    return out;
}

}  // namespace grapher
