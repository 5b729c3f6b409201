// Preloaded into the program by a start-up test: timerfd_create fails with EMFILE, as when the
// process has no file descriptor left, so that the test sees how the program reports it.

#include <cerrno>

extern "C" int timerfd_create(int, int) {
    errno = EMFILE;
    return -1;
}
