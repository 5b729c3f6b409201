#pragma once
// The samples behind the trace, kept for the readout under the pointer and for export: the sweep
// on the plot now and the last full sweep before it. Each sample carries its running time since
// its sweep began, measured with a steady clock; time spent paused does not count.

#include <QByteArray>
#include <functional>
#include <optional>
#include <vector>

#include "grapher/sample_intervals.h"
#include "port/registers.h"

namespace grapher {

// Samples in a sweep: the trace runs from x = 0 to x = 200, one sample an x unit.
inline constexpr int SweepSamples = 200;

struct SweepSample {
    double ms;         // running time since the sweep began
    port::Byte value;  // the byte read; sample n (from 1) is drawn at x = n
};

class SweepLog {
  public:
    using Clock = std::function<double()>;  // milliseconds, steady

    SweepLog();

    // A steady clock of the test's own; by default std::chrono::steady_clock.
    void SetClock(Clock clock) {
        clock_ = std::move(clock);
        steady_ = false;
    }

    // A sweep begins: a full sweep on the plot becomes the last full sweep; a partial one, wiped
    // from the plot, is dropped.
    void Begin(std::optional<double> atMs = std::nullopt);  // at a steady-clock time, or now
    // A sample read now, or at `readMs` on the steady clock, where the log keeps that clock
    // (with a clock of the test's own, its time now).
    void Add(port::Byte value, std::optional<double> readMs = std::nullopt);
    void Pause();
    void Resume();

    const std::vector<SweepSample>& Current() const { return current_; }
    const std::vector<SweepSample>& LastFull() const { return lastFull_; }

    // The sample drawn at x = n (1 to 200) of the sweep on the plot, if it has been read.
    const SweepSample* At(int n) const;

    // time_ms,sample,value: a header line, then the last full sweep and the current sweep, the
    // current sweep's times following on from the full sweep's last sample. UTF-8, dot decimals.
    QByteArray Csv() const;

  private:
    double RunningMs() const;

    Clock clock_;
    bool steady_ = true;  // clock_ is std::chrono::steady_clock
    double beganMs_ = 0;  // clock time at which the sweep began, moved on by each pause
    double pausedAtMs_ = 0;
    bool paused_ = false;
    std::vector<SweepSample> current_;
    std::vector<SweepSample> lastFull_;
};

}  // namespace grapher
