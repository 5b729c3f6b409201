#pragma once
// The grapher's sampling clock, Timer1. At every expiry of a Linux timerfd (1 ms by default) it
// reads one byte from the data lines, on a thread of its own, so that a repaint, a run loop or a
// message box on the user-interface thread never makes it miss a tick. Each byte goes into a
// queue with the time it was read; the window takes the queue once a frame (samplesReady) and
// draws what it holds, sample by sample, in the order read.
//
// What the window does with the queue keeps the order of the port traffic: every call below
// that changes the sampling (stop, Restart, SetStopAtEdge) waits for a read under way to end, so
// once it returns no byte is read until sampling starts again, and the bytes read before it are
// in the queue. A sweep that is to stop at the right edge stops there on the sampling thread
// itself, so no byte is read beyond it.
//
// A tick that comes late lets the missed ones go: they never queue up. A port read that fails
// stops the sampling; the window's next Take reports it on the user-interface thread.
//
// Tests that count port accesses exactly read on the user-interface thread instead
// (ReadOnUiThread): each expiry then reads and is drawn at once, in the event pump, as a plain
// interval timer would run it.

#include <QObject>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "port/registers.h"

namespace ui {
class IntervalTimer;
}

namespace grapher {

class Sampler : public QObject {
    Q_OBJECT
  public:
    struct Reading {
        port::Byte value;
        double ms;  // steady clock, when it was read
    };
    using Read = std::function<port::Byte()>;

    // The samples of a sweep; the sampling thread counts them to stop at the edge.
    static constexpr int SweepLength = 200;
    // Readings kept for the window at most (a minute at 1 ms); older ones go first.
    static constexpr std::size_t QueueLimit = 65536;

    // Created off. Throws std::system_error if the system gives no timer or thread.
    Sampler(QObject* parent, int intervalMs, Read read);
    ~Sampler() override;

    // Where new samplers read: on a thread of their own (the default) or in the event pump.
    static void ReadOnUiThread(bool on);

    int interval() const { return intervalMs_; }
    bool isActive() const { return active_.load(); }
    void setInterval(int intervalMs);
    // The period the kernel holds for the timer, in nanoseconds; 0 while it is off.
    long long armedPeriodNs() const;

    // Switches sampling on; the first byte is read one interval later. Running, it goes on.
    void start();
    // Switches sampling off; when it returns no byte is being read, and none will be.
    void stop();

    // The readings not yet taken, oldest first. Rethrows a failed read's error.
    std::vector<Reading> Take();
    // The same, and the sweep counted from x = 0 again ("Inicio").
    std::vector<Reading> Restart();
    // The same, and from now on the sweep stops at its right edge, or no longer does.
    std::vector<Reading> SetStopAtEdge(bool on);

    // A byte read and drawn by the window itself (a tick run by hand): the sweep is at x.
    void Follow(int x);

  signals:
    // Readings wait in the queue: once a frame while sampling, and at once on the UI thread.
    void samplesReady();

  private:
    void Run();         // the sampling thread
    void ReadOne();     // with mutex_ held on the sampling thread
    void Arm(bool on);  // with mutex_ held
    std::vector<Reading> TakeLocked();
    void Expired();  // the UI thread's timer, with ReadOnUiThread

    Read read_;
    int intervalMs_;
    bool onUiThread_;
    std::atomic<bool> active_{false};

    mutable std::mutex mutex_;  // guards what follows; held while a byte is read
    int timerFd_ = -1;
    int quitFd_ = -1;
    int position_ = 0;  // samples read in this sweep
    bool stopAtEdge_ = false;
    std::vector<Reading> queue_;
    std::exception_ptr error_;

    std::thread thread_;
    QTimer frame_;  // takes the queue once a frame while readings come
    ui::IntervalTimer* uiTimer_ = nullptr;
};

}  // namespace grapher
