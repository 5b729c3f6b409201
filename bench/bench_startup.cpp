// Start-up to first paint: the panel (`trainer-panel --port=sim`, the main window and the board
// window) beside a Qt hello window (bench/hello_window.cpp), each a process of its own on a
// private Xvfb that the benchmark starts (a black root, no window manager), started in turns,
// seven times each (31 with TRAINER_BENCH_FULL=1); the median of each and their ratio, which is to
// stay under 1.3 (the run's label says when it does not). A program's first paint is the first
// moment any of its top-level windows shows a pixel that is not black, read back from the server.
//
// Run: trainer_bench --benchmark_filter=Startup

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/pinning.h"

namespace {

using Clock = std::chrono::steady_clock;

// A private Xvfb with a black root; its display is ":N" once it is up.
class PrivateXvfb {
  public:
    PrivateXvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                     "-br", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char number[32] = {};
        std::size_t got = 0;
        while (got < sizeof number - 1) {
            const ssize_t n = ::read(fds[0], number + got, 1);
            if (n <= 0 || number[got] == '\n') break;
            ++got;
        }
        ::close(fds[0]);
        number[got] = 0;
        if (got > 0) display_ = std::string(":") + number;
    }
    ~PrivateXvfb() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& Display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// Whether any pixel of the window is not black.
bool Painted(xcb_connection_t* c, xcb_window_t window) {
    const auto geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!geometry) return false;
    const std::uint16_t w = geometry->width;
    const std::uint16_t h = geometry->height;
    std::free(geometry);
    const auto image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, w, h, ~0u), nullptr);
    if (!image) return false;
    const std::uint8_t* data = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    bool painted = false;
    for (int i = 0; i < length && !painted; ++i) painted = data[i] != 0;
    std::free(image);
    return painted;
}

// Seconds from the start of the program to its first paint; -1 if none within 20 s.
double FirstPaint(xcb_connection_t* c, xcb_window_t root, const std::string& display,
                  const std::string& runtime, const std::vector<std::string>& command) {
    const auto t0 = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    std::vector<xcb_window_t> mapped;
    double seconds = -1;
    while (Clock::now() - t0 < std::chrono::seconds(20)) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (map->event == root) mapped.push_back(map->window);
            }
            std::free(event);
        }
        bool painted = false;
        for (const xcb_window_t w : mapped) painted = painted || Painted(c, w);
        if (painted) {
            seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            break;
        }
        ::usleep(200);
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    // The windows' unmapping, read away before the next start.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
    return seconds;
}

void BM_StartupToFirstPaint(benchmark::State& state) {
    const char* full = std::getenv("TRAINER_BENCH_FULL");
    const int Runs = full && *full && *full != '0' ? 31 : 7;
    PrivateXvfb xvfb;
    if (xvfb.Display().empty()) {
        state.SkipWithError("no Xvfb (apt-get install xvfb)");
        return;
    }
    xcb_connection_t* c = xcb_connect(xvfb.Display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        state.SkipWithError("cannot connect to the private Xvfb");
        xcb_disconnect(c);
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    char folder[] = "/tmp/trainer-bench-startup-XXXXXX";
    const std::string runtime = ::mkdtemp(folder);
    ::chmod(runtime.c_str(), 0700);
    std::vector<double> hello;
    std::vector<double> panel;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < Runs; ++i) {
            hello.push_back(FirstPaint(c, root, xvfb.Display(), runtime, {TRAINER_HELLO_WINDOW}));
            panel.push_back(
                FirstPaint(c, root, xvfb.Display(), runtime, {TRAINER_PANEL, "--port=sim"}));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    xcb_disconnect(c);
    std::filesystem::remove_all(runtime);
    for (const double s : hello)
        if (s < 0) state.SkipWithError("the hello window never painted");
    for (const double s : panel)
        if (s < 0) state.SkipWithError("the panel never painted");
    const double h = bench_support::Median(hello);
    const double p = bench_support::Median(panel);
    state.counters["hello_ms"] = h * 1e3;
    state.counters["hello_spread"] = bench_support::Spread(hello);
    state.counters["panel_ms"] = p * 1e3;
    state.counters["panel_spread"] = bench_support::Spread(panel);
    state.counters["panel_vs_hello"] = h > 0 ? p / h : 0;
    if (h > 0 && p / h > 1.3) state.SetLabel("over 1.3x the hello window");
    double load[1] = {0};
    if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}
BENCHMARK(BM_StartupToFirstPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
