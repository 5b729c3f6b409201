#pragma once
// The bare baseline of the board's socket: round trips a second of one byte on a Unix stream
// socket to an echoing thread, where both ends sleep in recv; with `cpu`, both ends on that
// processor (the calling thread's own placement is put back after).

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace bench_support {

inline double BareSocketRoundTrips(int count, int cpu = -1) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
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
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (::send(fds[0], &byte, 1, 0) != 1 || ::recv(fds[0], &byte, 1, 0) != 1) break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    echo.join();
    if (pinned) ::sched_setaffinity(0, sizeof before, &before);
    ::close(fds[0]);
    ::close(fds[1]);
    return count / seconds;
}

}  // namespace bench_support
