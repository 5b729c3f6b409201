// Preloaded into the program by the start-up and window tests: the timer call named by
// TRAINER_FAIL_TIMER fails, timerfd_create with EMFILE (no file descriptor left) or
// timerfd_settime with EINVAL, so that a test sees how the program reports it. The other call
// goes to the C library.

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

struct itimerspec;

namespace {

bool Fails(const char* call) {
    const char* which = std::getenv("TRAINER_FAIL_TIMER");
    return which && std::strcmp(which, call) == 0;
}

}  // namespace

extern "C" int timerfd_create(int clock, int flags) {
    if (Fails("timerfd_create")) {
        errno = EMFILE;
        return -1;
    }
    using Call = int (*)(int, int);
    static const auto real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "timerfd_create"));
    return real(clock, flags);
}

extern "C" int timerfd_settime(int fd, int flags, const itimerspec* value, itimerspec* old) {
    if (Fails("timerfd_settime")) {
        errno = EINVAL;
        return -1;
    }
    using Call = int (*)(int, int, const itimerspec*, itimerspec*);
    static const auto real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "timerfd_settime"));
    return real(fd, flags, value, old);
}
