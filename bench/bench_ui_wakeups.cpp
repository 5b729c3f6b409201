// How often the user-interface thread wakes, and how much of a core it takes, while 0, 1, 2 or
// 16 outside programs write to the board: each a thread of this process on a channel of the
// panel's own board server (with the pin recorder taking every write, as the panel has it),
// writing bursts of changing values with short pauses, as programs that blink LEDs do. The main
// window and the board window are shown, the board window naming the programs. The thread is to
// wake at most once a screen frame, plus once a second for the status bar's clock, however many
// programs write; `loop_wakeups_per_frame` is its wakeups over the frames and clock ticks of
// the run, and the run says "over a frame" in its label when it is above 1.
//
// A wakeup is the event loop's return from a wait that the thread slept in (LoopWakeups);
// `ui_ctxt_switches_per_s` are all the voluntary context switches of the user-interface thread
// (RUSAGE_THREAD), its waits for a lock held by another thread too. Its processor time is
// CLOCK_THREAD_CPUTIME_ID.
//
// Run: trainer_bench --benchmark_filter=UiWakeups (offscreen, or under Xvfb with
// QT_QPA_PLATFORM=xcb); TRAINER_BENCH_FULL=1 runs 20 s instead of 5 s.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch_folder.h"
#include "board_window/board_window.h"
#include "panel/form1.h"
#include "port/port.h"
#include "record/pin_recorder.h"
#include "sim_board/board_channel.h"
#include "sim_board/board_lines.h"
#include "sim_board/board_protocol.h"
#include "sim_board/board_server.h"
#include "sim_board/descriptor_passing.h"
#include "sim_board/sim_board.h"
#include "ui/frame_clock.h"
#include "ui/platform.h"

namespace {

namespace ch = sim::channel;

int RunSeconds() {
    const char* full = std::getenv("TRAINER_BENCH_FULL");
    return full && *full && *full != '0' ? 20 : 5;
}

// The voluntary context switches of the calling thread so far.
long ThreadWakeups() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The event loop's wakeups: a wait in which the thread slept (a voluntary context switch between
// the dispatcher's aboutToBlock and the first event it then delivers, or its awake when it
// delivers none). A wait inside a handler or a paint (for a lock, for Qt's painting threads)
// is not the loop's.
class LoopWakeups : public QObject {
  public:
    LoopWakeups() {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        blocking_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                            [this] { atBlock_ = ThreadWakeups(); });
        waking_ = connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { Woke(); });
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~LoopWakeups() override { Stop(); }
    void Stop() {
        QCoreApplication::instance()->removeEventFilter(this);
        disconnect(blocking_);
        disconnect(waking_);
    }
    long count = 0;

  protected:
    bool eventFilter(QObject*, QEvent*) override {
        Woke();
        return false;
    }

  private:
    void Woke() {
        if (atBlock_ >= 0 && ThreadWakeups() != atBlock_) ++count;
        atBlock_ = -1;
    }
    long atBlock_ = -1;
    QMetaObject::Connection blocking_;
    QMetaObject::Connection waking_;
};

// A program on the board's channel, writing bursts of changing values to the data register
// on a thread of its own until it is destroyed.
class Writer {
  public:
    explicit Writer(const std::string& socket, int number) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        std::uint8_t byte = 0;
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::recv(fd_, &byte, 1, 0) != 1 || byte != sim::protocol::Welcome)
            return;
        const std::uint8_t request[2] = {sim::protocol::ChannelType, sim::protocol::ChannelSize};
        int memfd = -1;
        if (::send(fd_, request, sizeof request, MSG_NOSIGNAL) != 2 ||
            sim::ReceiveWithDescriptor(fd_, byte, memfd) != 1 || byte != ch::ChannelType ||
            memfd < 0)
            return;
        void* memory =
            ::mmap(nullptr, ch::ChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
        ::close(memfd);
        if (memory == MAP_FAILED) return;
        ring_ = static_cast<ch::Channel*>(memory);
        thread_ = std::thread([this, number] {
            std::uint8_t value = static_cast<std::uint8_t>(number);
            while (!stop_.load(std::memory_order_relaxed)) {
                for (int i = 0; i < 64; ++i) ch::PutOut(*ring_, 888, ++value);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~Writer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (ring_) ::munmap(ring_, ch::ChannelBytes);
        if (fd_ >= 0) ::close(fd_);
    }
    bool Good() const { return ring_ != nullptr; }

  private:
    int fd_ = -1;
    ch::Channel* ring_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_UiWakeupsBesideWriters(benchmark::State& state) {
    const int writers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bench_support::Scratch scratch("wakeups");
        auto owned = std::make_unique<sim::SimBoard>();
        sim::SimBoard* sim = owned.get();
        auto recorder =
            std::make_unique<port::PinRecorder>(std::move(owned), std::chrono::steady_clock::now(),
                                                std::make_unique<sim::SimBoardLines>(*sim));
        port::PinRecorder* r = recorder.get();
        std::unique_ptr<port::Backend> previous = port::InstallBackend(std::move(recorder));
        {
            sim::BoardServer server(*sim, scratch.Socket(),
                                    [r](std::uint16_t address, std::uint8_t value, pid_t) {
                                        r->OutsideWrite(address, value);
                                    });
            if (server.Listen() != sim::BoardServer::Start::Serving) {
                state.SkipWithError(server.Error().c_str());
                break;
            }
            board::BoardWindow boardWindow(*sim);
            boardWindow.ShowOutsidePrograms(server);
            panel::Form1 form1;
            form1.Form_Load();
            form1.ShowCentred();
            boardWindow.ShowBeside(form1);
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 300) ui::PumpEvents();

            std::vector<std::unique_ptr<Writer>> programs;
            for (int i = 0; i < writers; ++i) {
                programs.push_back(std::make_unique<Writer>(scratch.Socket(), i));
                if (!programs.back()->Good()) state.SkipWithError("no channel from the server");
            }
            settle.restart();
            while (settle.elapsed() < 300) ui::PumpEvents();

            const std::uint64_t writesBefore = server.Clients().writes;
            const int readsBefore = boardWindow.OutsideReads();
            QEventLoop loop;
            QTimer::singleShot(RunSeconds() * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            LoopWakeups loopWakeups;
            QElapsedTimer clock;
            clock.start();
            const long wakeupsBefore = ThreadWakeups();
            const double cpuBefore = ThreadCpuSeconds();
            loop.exec();
            loopWakeups.Stop();
            const double cpu = ThreadCpuSeconds() - cpuBefore;
            const long wakeups = ThreadWakeups() - wakeupsBefore;
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            const double writes = double(server.Clients().writes - writesBefore);
            programs.clear();
            state.SetIterationTime(seconds);

            const double frames = 1e9 / double(ui::FrameClock::FrameNs());
            const double perSecond = double(loopWakeups.count) / seconds;
            // The bound: a wakeup a frame and one a second for the clock.
            const double perFrame = perSecond / (frames + 1);
            state.counters["loop_wakeups_per_s"] = perSecond;
            state.counters["loop_wakeups_per_frame"] = perFrame;
            // Also the waits for a lock that another thread holds.
            state.counters["ui_ctxt_switches_per_s"] = double(wakeups) / seconds;
            state.counters["ui_cpu_percent"] = 100 * cpu / seconds;
            state.counters["frames_per_s"] = frames;
            state.counters["outside_writes_per_s"] = writes / seconds;
            state.counters["list_reads_per_s"] =
                double(boardWindow.OutsideReads() - readsBefore) / seconds;
            double load[1] = {0};
            if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
            if (perFrame > 1.0) state.SetLabel("over a frame");
        }
        port::InstallBackend(std::move(previous));
    }
}
BENCHMARK(BM_UiWakeupsBesideWriters)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
