#pragma once
// The bare baseline of the board's socket: round trips a second of one byte on a Unix stream
// socket to an echoing thread, where both ends sleep in recv; with `cpu`, both ends on that
// processor (the calling thread's own placement is put back after). The round trips are timed
// in batches, and the rate is the median batch's: a batch that another program's time slice on
// that processor fell into (a busy machine's scheduler moves such a program away within
// milliseconds) does not make the figure, whose spread from run to run then stays small at one
// load.

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/pinning.h"

namespace bench_support {

inline double BareSocketRoundTrips(int count, int cpu = -1) {
    constexpr int Batch = 500;
    int fds[2];
    if (count <= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    cpu_set_t before;
    const bool pinned = cpu >= 0 && ::sched_getaffinity(0, sizeof before, &before) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    if (pinned) {
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    std::thread echo([fd = fds[1], count, pinned, one] {
        if (pinned) ::sched_setaffinity(0, sizeof one, &one);
        char byte = 0;
        for (int i = 0; i < count; ++i) {
            if (::recv(fd, &byte, 1, 0) != 1 || ::send(fd, &byte, 1, 0) != 1) return;
        }
    });
    char byte = 1;
    std::vector<double> perTrip;  // seconds a round trip, batch by batch
    bool failed = false;
    for (int done = 0; done < count && !failed;) {
        const int n = std::min(Batch, count - done);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            if (::send(fds[0], &byte, 1, 0) != 1 || ::recv(fds[0], &byte, 1, 0) != 1) {
                failed = true;
                break;
            }
        }
        perTrip.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n);
        done += n;
    }
    ::shutdown(fds[0], SHUT_RDWR);  // an echo left waiting ends
    echo.join();
    if (pinned) ::sched_setaffinity(0, sizeof before, &before);
    ::close(fds[0]);
    ::close(fds[1]);
    const double median = Median(perTrip);
    return failed || median <= 0 ? 0 : 1.0 / median;
}

}  // namespace bench_support
