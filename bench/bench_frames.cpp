// The program's pace as a person sees it, in the windows the program shows:
// - the grapher's samples per second in every 10 s window of a run, beside a bare 1 ms timerfd
//   in a process of its own (the grapher is to keep 0.999 of it in its lowest window; the run's
//   label says when it does not, or when the outside timer falls behind the grapher and so
//   bounds nothing) and one ticking in the same event loop, whose late ticks are the
//   user-interface thread's stalls, with every window open, the program otherwise idle and
//   inside the input monitor's loop with a changing input, each also with 16 outside programs
//   (bench/outside_rate.c under trainer-board-run) writing the board through its socket;
// - how often the program wakes up and how much processor it takes while nothing changes, with
//   the main window and the board window shown, and with both minimised.
//
// Run them in a real X window: `xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb
// build/bench/trainer_bench --benchmark_filter='Grapher.*Beside|Idle'`. The runs last 20 s
// (grapher) and 10 s (idle); TRAINER_BENCH_FULL=1 gives 2 minutes and 60 s.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/stopping_board.h"
#include "board_window/board_window.h"
#include "board_window/timeline_panel.h"
#include "board_window/timeline_view.h"
#include "grapher/form2.h"
#include "panel/form1.h"
#include "port/port.h"
#include "record/pin_recorder.h"
#include "sim_board/board_lines.h"
#include "sim_board/board_server.h"
#include "ui/frame_clock.h"
#include "ui/interval_timer.h"
#include "ui/platform.h"

namespace {

bool FullRun() {
    const char* full = std::getenv("TRAINER_BENCH_FULL");
    return full && *full && *full != '0';
}

const int GrapherSeconds = FullRun() ? 120 : 20;
const int IdleSeconds = FullRun() ? 60 : 10;
constexpr qint64 WindowNs = 10'000'000'000;  // the span that a rate is counted over

// Ticks counted in consecutive 10 s windows from the start of a run.
struct WindowCounts {
    std::vector<std::int64_t> counts;
    void Count(qint64 sinceStartNs) {
        const auto window = static_cast<std::size_t>(sinceStartNs / WindowNs);
        if (window >= counts.size()) counts.resize(window + 1, 0);
        ++counts[window];
    }
    // The count of window i as a rate, for the whole windows of a run.
    double Rate(std::size_t i) const { return double(counts.at(i)) / (double(WindowNs) / 1e9); }
};

std::int64_t MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Pumps the pending paints so that a run starts from windows that are drawn.
void Settle() {
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) ui::PumpEvents();
}

// The reads of the data register made on any thread but the user-interface thread, time-stamped
// on CLOCK_MONOTONIC as each begins and ends: the grapher's samples, not the input monitor's
// reads.
class SampleStamps : public port::Backend {
  public:
    explicit SampleStamps(port::Backend& inner) : inner_(inner), ui_(std::this_thread::get_id()) {
        stamps.reserve(1 << 20);
        starts.reserve(1 << 20);
    }
    void Out(std::uint16_t address, std::uint8_t value) override { inner_.Out(address, value); }
    std::uint8_t In(std::uint16_t address) override {
        const std::int64_t started = MonotonicNs();
        const std::uint8_t v = inner_.In(address);
        if (std::this_thread::get_id() != ui_) {
            const std::lock_guard lock(mutex);
            stamps.push_back(MonotonicNs());
            starts.push_back(started);
        }
        return v;
    }
    std::mutex mutex;
    std::vector<std::int64_t> stamps;  // when each read ended
    std::vector<std::int64_t> starts;  // and when it began

  private:
    port::Backend& inner_;
    std::thread::id ui_;
};

// A 1 ms timerfd in a process of its own, from `startNs` for `seconds`: its wake-ups in each
// 10 s window, sent back through a pipe. The child makes system calls only.
class OutsideTimer {
  public:
    OutsideTimer(std::int64_t startNs, int seconds) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(fds[0]);
            std::int64_t counts[64] = {};
            const int timer = timerfd_create(CLOCK_MONOTONIC, 0);
            const itimerspec period{{0, 1000000}, {0, 1000000}};
            timerfd_settime(timer, 0, &period, nullptr);
            const std::int64_t end = startNs + std::int64_t{seconds} * 1000000000;
            for (;;) {
                std::uint64_t expirations = 0;
                if (::read(timer, &expirations, sizeof expirations) != sizeof expirations) break;
                const std::int64_t now = MonotonicNs();
                if (now >= end) break;
                if (now >= startNs)
                    ++counts[std::min<std::int64_t>(63, (now - startNs) / WindowNs)];
            }
            [[maybe_unused]] const ssize_t n = ::write(fds[1], counts, sizeof counts);
            ::_exit(0);
        }
        ::close(fds[1]);
        pipe_ = fds[0];
    }
    // Waits for the child's counts.
    std::vector<std::int64_t> Counts() {
        std::int64_t counts[64] = {};
        std::size_t got = 0;
        while (pipe_ >= 0 && got < sizeof counts) {
            const ssize_t n =
                ::read(pipe_, reinterpret_cast<char*>(counts) + got, sizeof counts - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (pipe_ >= 0) ::close(pipe_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
        return std::vector<std::int64_t>(counts, counts + 64);
    }

  private:
    pid_t child_ = -1;
    int pipe_ = -1;
};

struct Usage {
    long wakeups;  // voluntary context switches of every thread of the process
    double cpuSeconds;
    double threadCpuSeconds;  // the calling thread's alone
};

Usage Now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    rusage thread{};
    getrusage(RUSAGE_THREAD, &thread);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return {usage.ru_nvcsw, seconds(usage.ru_utime) + seconds(usage.ru_stime),
            seconds(thread.ru_utime) + seconds(thread.ru_stime)};
}

// Outside programs writing to the board as the panel shares it: the board server on the
// simulated board, each write handed to the pin recorder as the program's board sharing does,
// and `count` programs under trainer-board-run, each writing LPT1's data register `rate` times
// a second until it is ended. Ready() once every one is connected and writing.
class OutsideWriters {
  public:
    OutsideWriters(sim::SimBoard& board, port::PinRecorder& recorder, int count, int rate) {
        if (count == 0) return;
        char name[] = "/tmp/trainer-bench-writers-XXXXXX";
        if (::mkdtemp(name) == nullptr) return;
        folder_ = name;
        server_ = std::make_unique<sim::BoardServer>(
            board, folder_ + "/trainer-panel/board",
            [&recorder](std::uint16_t address, std::uint8_t value, pid_t) {
                recorder.OutsideWrite(address, value);  // the board held still
            });
        if (server_->Listen() != sim::BoardServer::Start::Serving) return;
        // The command and its environment made before the forks: a child of a process with
        // threads makes nothing on the heap before it runs the program.
        const std::string perSecond = std::to_string(rate);
        const char* const args[] = {TRAINER_BOARD_RUN, TRAINER_OUTSIDE_RATE, "pace",
                                    perSecond.c_str(), nullptr};
        std::vector<std::string> variables = {"XDG_RUNTIME_DIR=" + folder_};
        for (char** v = environ; *v; ++v) {
            if (std::strncmp(*v, "XDG_RUNTIME_DIR=", 16) != 0) variables.emplace_back(*v);
        }
        std::vector<char*> environment;
        for (std::string& v : variables) environment.push_back(v.data());
        environment.push_back(nullptr);
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::execve(args[0], const_cast<char* const*>(args), environment.data());
                ::_exit(127);
            }
            if (pid > 0) pids_.push_back(pid);
        }
        // Every one connected and the writes coming, with the events pumped meanwhile (the
        // board window follows them).
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000 && server_->Clients().connected < count) ui::PumpEvents();
        const std::uint64_t before = server_->Clients().writes;
        while (waited.elapsed() < 10000 && server_->Clients().writes < before + 1000u * count)
            ui::PumpEvents();
        ready_ = server_->Clients().connected == count;
    }
    ~OutsideWriters() {
        for (const pid_t pid : pids_) ::kill(pid, SIGTERM);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
        server_.reset();
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    OutsideWriters(const OutsideWriters&) = delete;
    OutsideWriters& operator=(const OutsideWriters&) = delete;
    bool Ready() const { return ready_; }
    sim::BoardServer* Server() const { return server_.get(); }
    std::uint64_t Writes() const { return server_ ? server_->Clients().writes : 0; }

  private:
    std::string folder_;
    std::unique_ptr<sim::BoardServer> server_;
    std::vector<pid_t> pids_;
    bool ready_ = false;
};

// The grapher sampling for `GrapherSeconds` next to two bare 1 ms timerfds: one ticking in the
// same event loop, one in a process of its own; with `insideMonitor`, the run happens inside the
// input monitor's loop reading a changing input, which the grapher reads too; with `writers`,
// that many outside programs write the board meanwhile, each 20,000 times a second. All the
// windows are open: the main window, the grapher and the board window with its timeline shown,
// which follows the changing input, and the outside programs. The in-process timer also tells
// how long the user-interface thread was held: a tick more than 1 ms after the one before it is
// a stall of the thread.
void GrapherBesideBareTimer(benchmark::State& state, bool insideMonitor, int writers = 0) {
    for (auto _ : state) {
        auto backend = std::make_unique<bench_support::StoppingBoard>();
        bench_support::StoppingBoard* board = backend.get();
        // The pin recorder around the board, as the program has it, for the timeline.
        port::PinRecorder recorder(std::move(backend), std::chrono::steady_clock::now(),
                                   std::make_unique<sim::SimBoardLines>(board->sim));
        auto stamped = std::make_unique<SampleStamps>(recorder);
        SampleStamps* stamps = stamped.get();
        std::unique_ptr<port::Backend> previous = port::InstallBackend(std::move(stamped));
        int next = 0;
        board->sim.SetInputSource([&next] { return static_cast<port::Byte>(next++ * 37); });
        {
            // The board server outlives the board window, which stops its calls as it goes.
            std::unique_ptr<OutsideWriters> outsiders;
            panel::Form1 form1;
            form1.Form_Load();
            form1.show();
            board::BoardWindow boardWindow(board->sim);
            boardWindow.AttachTimeline(recorder);
            boardWindow.ShowBeside(form1);
            boardWindow.ShowTimeline->setChecked(true);
            grapher::Form2 form2;
            form2.Form_Load();
            form2.show();
            ui::IntervalTimer bare(nullptr, 1);
            Settle();
            outsiders = std::make_unique<OutsideWriters>(board->sim, recorder, writers, 20000);
            if (writers > 0 && !outsiders->Ready()) {
                state.SkipWithError("the outside programs did not start writing");
                port::InstallBackend(std::move(previous));
                break;
            }
            if (outsiders->Server()) boardWindow.ShowOutsidePrograms(*outsiders->Server());
            const std::uint64_t writesBefore = outsiders->Writes();

            WindowCounts ticks;
            std::int64_t stalls = 0;
            qint64 longestGapNs = 0;
            qint64 lastTickNs = -1;
            QElapsedTimer clock;
            QObject::connect(&bare, &ui::IntervalTimer::timeout, [&] {
                const qint64 now = clock.nsecsElapsed();
                ticks.Count(now);
                if (lastTickNs >= 0) {
                    const qint64 gap = now - lastTickNs;
                    longestGapNs = std::max(longestGapNs, gap);
                    if (gap > 2'000'000) ++stalls;  // held more than 1 ms past its tick
                }
                lastTickNs = now;
            });
            const int milliseconds = GrapherSeconds * 1000;
            const std::int64_t startNs = MonotonicNs();
            OutsideTimer outside(startNs, GrapherSeconds);
            const Usage usageBefore = Now();
            clock.start();
            bare.start();
            form2.Command1_Click();  // "Inicio": sampling starts
            if (insideMonitor) {
                QTimer::singleShot(milliseconds, Qt::PreciseTimer, &form1,
                                   [&form1] { form1.State.ReadRun = panel::False; });
                form1.Command22_Click();
            } else {
                QEventLoop loop;
                QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
                loop.exec();
            }
            form2.Timer1->stop();
            bare.stop();
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            const Usage usageAfter = Now();
            state.SetIterationTime(seconds);
            // The program's processor time, all its threads (the board server's among them) and
            // the user-interface thread's alone.
            state.counters["cpu_percent"] =
                100 * (usageAfter.cpuSeconds - usageBefore.cpuSeconds) / seconds;
            state.counters["ui_cpu_percent"] =
                100 * (usageAfter.threadCpuSeconds - usageBefore.threadCpuSeconds) / seconds;
            if (writers > 0)
                state.counters["outside_writes_per_s"] =
                    double(outsiders->Writes() - writesBefore) / seconds;

            WindowCounts samples;
            {
                const std::lock_guard lock(stamps->mutex);
                for (const std::int64_t t : stamps->stamps) {
                    if (t >= startNs && t < startNs + std::int64_t{milliseconds} * 1000000)
                        samples.Count(t - startNs);
                }
            }
            const std::vector<std::int64_t> outsideCounts = outside.Counts();
            const std::size_t windows = static_cast<std::size_t>(GrapherSeconds / 10);
            samples.counts.resize(std::max(samples.counts.size(), windows), 0);
            ticks.counts.resize(std::max(ticks.counts.size(), windows), 0);
            double lowest = 1e9;
            double lowestBare = 1e9;
            double lowestOutside = 1e9;
            double worstRatio = 1e9;
            for (std::size_t i = 0; i < windows; ++i) {
                const double outsideRate = double(outsideCounts[i]) / (double(WindowNs) / 1e9);
                lowest = std::min(lowest, samples.Rate(i));
                lowestBare = std::min(lowestBare, ticks.Rate(i));
                lowestOutside = std::min(lowestOutside, outsideRate);
                if (outsideCounts[i] > 0)
                    worstRatio = std::min(worstRatio, samples.Rate(i) / outsideRate);
            }
            state.counters["lowest_samples_per_s"] = lowest;
            state.counters["lowest_bare_per_s"] = lowestBare;
            state.counters["lowest_outside_per_s"] = lowestOutside;
            state.counters["worst_ratio_to_outside"] = worstRatio;
            state.counters["ui_stalls_over_1ms_per_s"] = double(stalls) / seconds;
            state.counters["ui_longest_gap_ms"] = double(longestGapNs) / 1e6;
            state.counters["windows"] = double(windows);
            // Why samples were missed: a gap of more than 1.5 ms between two samples is a tick
            // let go; when the read that ended it took more than 0.5 ms, the sampling thread
            // waited for a lock (the board's, the recorder's), else it was not run in time.
            {
                const std::lock_guard lock(stamps->mutex);
                int gaps = 0;
                int afterSlowRead = 0;
                std::int64_t longestReadNs = 0;
                for (std::size_t i = 1; i < stamps->stamps.size(); ++i) {
                    const std::int64_t read = stamps->stamps[i] - stamps->starts[i];
                    longestReadNs = std::max(longestReadNs, read);
                    if (stamps->stamps[i] - stamps->stamps[i - 1] > 1'500'000) {
                        ++gaps;
                        if (read > 500'000) ++afterSlowRead;
                    }
                }
                state.counters["missed_ticks"] = gaps;
                state.counters["missed_after_a_slow_read"] = afterSlowRead;
                state.counters["longest_read_ms"] = double(longestReadNs) / 1e6;
            }
            // The outside timer is the bound: the grapher may not keep less than 0.999 of it,
            // and cannot keep more than its own 1 ms ticks, unless the outside timer itself fell
            // behind (a busy machine), which then bounds nothing.
            if (worstRatio > 1.001)
                state.SetLabel("the outside timer fell behind the grapher: no bound");
            else if (worstRatio < 0.999)
                state.SetLabel("under 0.999 of the outside timer");
        }
        port::InstallBackend(std::move(previous));
    }
}

void BM_GrapherBesideBareTimer(benchmark::State& state) {
    GrapherBesideBareTimer(state, false);
}
BENCHMARK(BM_GrapherBesideBareTimer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_GrapherBesideBareTimerInsideTheMonitor(benchmark::State& state) {
    GrapherBesideBareTimer(state, true);
}
BENCHMARK(BM_GrapherBesideBareTimerInsideTheMonitor)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_GrapherBesideBareTimerWith16Writers(benchmark::State& state) {
    GrapherBesideBareTimer(state, false, 16);
}
BENCHMARK(BM_GrapherBesideBareTimerWith16Writers)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_GrapherBesideBareTimerInsideTheMonitorWith16Writers(benchmark::State& state) {
    GrapherBesideBareTimer(state, true, 16);
}
BENCHMARK(BM_GrapherBesideBareTimerInsideTheMonitorWith16Writers)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A window that changes on every pass of a loop that pumps events: it is painted once a screen
// frame. The paints per second beside the screen's own rate (the frame clock's period).
class CountedPaints : public QWidget {
  public:
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), paints % 2 ? Qt::red : Qt::blue);
    }
};

void BM_FramesPerSecond(benchmark::State& state) {
    for (auto _ : state) {
        ui::FrameClock::Start();
        CountedPaints window;
        window.resize(200, 100);
        window.show();
        Settle();
        const int before = window.paints;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000) {
            window.update();
            ui::PumpEvents();
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["frames_per_s"] = double(window.paints - before) / seconds;
        state.counters["screen_hz"] = 1e9 / double(ui::FrameClock::FrameNs());
    }
}
BENCHMARK(BM_FramesPerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A window manager on the display, for the idle benchmarks: one already running, or openbox
// started at the first benchmark that needs one and ended with the program (one that ended
// may leave its name on the root window, where the next look would take it for a running one). A
// window is minimised, or unmapped with its desktop, only by a window manager: without one the
// windows stay mapped and exposed, and the benchmark says so. There is none off X11.
class WindowManager {
  public:
    WindowManager() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            why_ = "no window manager off X11 (QT_QPA_PLATFORM=xcb)";
            return;
        }
        if (Running()) {
            ok_ = true;
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Openbox names itself on the root window once it manages windows; a window mapped
        // before that is never managed.
        for (int i = 0; i < 100 && pid_ > 0; ++i) {
            if (Running()) {
                ok_ = true;
                return;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
            ::usleep(100'000);
        }
        why_ = "no window manager: openbox did not start (apt-get install openbox)";
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool Ok() const { return ok_; }
    const std::string& Why() const { return why_; }
    static const WindowManager& Get() {
        static const WindowManager manager;
        return manager;
    }

  private:
    static bool Running() {
        return std::system(
                   "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0;
    }
    pid_t pid_ = -1;
    bool ok_ = false;
    std::string why_;
};

// Runs the event loop for IdleSeconds with nothing to do and reports the program's wakeups and
// processor time per second of it.
void MeasureIdle(benchmark::State& state) {
    QEventLoop loop;
    QTimer::singleShot(IdleSeconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    const Usage before = Now();
    loop.exec();
    const Usage after = Now();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    state.SetIterationTime(seconds);
    state.counters["wakeups_per_s"] = double(after.wakeups - before.wakeups) / seconds;
    state.counters["cpu_percent"] = 100 * (after.cpuSeconds - before.cpuSeconds) / seconds;
}

// The program with nothing to do: the main window after its Load and the board window, both
// shown (argument 0) or both minimised (argument 1), in the application's event loop.
void BM_IdleWindows(benchmark::State& state) {
    const bool minimised = state.range(0) != 0;
    const WindowManager& manager = WindowManager::Get();
    if (minimised && !manager.Ok()) {
        state.SkipWithError(manager.Why().c_str());
        return;
    }
    for (auto _ : state) {
        auto backend = std::make_unique<bench_support::StoppingBoard>();
        bench_support::StoppingBoard* board = backend.get();
        std::unique_ptr<port::Backend> previous = port::InstallBackend(std::move(backend));
        {
            board::BoardWindow boardWindow(board->sim);
            panel::Form1 form1;
            form1.Form_Load();
            form1.ShowCentred();
            boardWindow.ShowBeside(form1);
            Settle();
            if (minimised) {
                // The board window first: on a desktop without a taskbar it comes back when the
                // main window is activated, as a window manager may do while minimising.
                boardWindow.showMinimized();
                Settle();
                form1.showMinimized();
                Settle();
            }
            MeasureIdle(state);
            const bool exposed =
                boardWindow.windowHandle() && boardWindow.windowHandle()->isExposed();
            state.counters["board_exposed"] = exposed ? 1 : 0;
            if (minimised && (exposed || !boardWindow.isMinimized()))
                state.SetLabel("not minimised");
            if (!manager.Ok()) state.SetLabel(manager.Why());
        }
        port::InstallBackend(std::move(previous));
    }
}
BENCHMARK(BM_IdleWindows)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The board window with its timeline ("Cronograma") shown and nothing changing, beside the
// main window: the board window on the screen (argument 0), minimised (1), unmapped behind the
// program's back as a window manager does for another desktop (2), and covered whole by another
// window (3). Once the last change has scrolled off the strip it is to sleep as the rest does.
void BM_IdleTimeline(benchmark::State& state) {
    const int how = static_cast<int>(state.range(0));
    const WindowManager& manager = WindowManager::Get();
    if (how != 0 && !manager.Ok()) {
        state.SkipWithError(manager.Why().c_str());
        return;
    }
    for (auto _ : state) {
        auto owned = std::make_unique<sim::SimBoard>();
        sim::SimBoard* sim = owned.get();
        auto recorder =
            std::make_unique<port::PinRecorder>(std::move(owned), std::chrono::steady_clock::now(),
                                                std::make_unique<sim::SimBoardLines>(*sim));
        port::PinRecorder* r = recorder.get();
        std::unique_ptr<port::Backend> previous = port::InstallBackend(std::move(recorder));
        {
            board::BoardWindow boardWindow(*sim);
            boardWindow.AttachTimeline(*r);
            panel::Form1 form1;
            form1.Form_Load();
            form1.ShowCentred();
            boardWindow.ShowBeside(form1);
            boardWindow.ShowTimeline->setChecked(true);
            Settle();
            QWidget cover;
            if (how == 1) boardWindow.showMinimized();
            if (how == 2) {
                // Another desktop: the window manager unmaps the program's windows.
                if (std::system("xdotool set_desktop 1 2>/dev/null") != 0)
                    state.SkipWithError("no other desktop (xdotool set_desktop 1)");
            }
            if (how == 3) {
                cover.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
                cover.setGeometry(boardWindow.frameGeometry().adjusted(-20, -20, 20, 20));
                cover.show();
                cover.raise();
            }
            // The start of the strip's history and the Load's writes scroll off it: 500 ms at
            // the strip's 50 ms a division.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 1500) ui::PumpEvents();
            MeasureIdle(state);
            state.counters["strip_ticking"] = boardWindow.Timeline()->View->Ticking() ? 1 : 0;
            const bool exposed =
                boardWindow.windowHandle() && boardWindow.windowHandle()->isExposed();
            state.counters["board_exposed"] = exposed ? 1 : 0;
            state.counters["board_minimised"] = boardWindow.isMinimized() ? 1 : 0;
            // Qt's X11 platform tells no window that it is covered: a covered one is exposed.
            if ((how == 1 && (exposed || !boardWindow.isMinimized())) || (how == 2 && exposed))
                state.SetLabel(how == 1 ? "not minimised" : "not unmapped");
            if (how == 0 && !manager.Ok()) state.SetLabel(manager.Why());
            if (how == 2) [[maybe_unused]]
                const int back = std::system("xdotool set_desktop 0 2>/dev/null");
        }
        port::InstallBackend(std::move(previous));
    }
}
BENCHMARK(BM_IdleTimeline)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
