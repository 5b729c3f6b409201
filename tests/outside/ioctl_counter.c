/* A library a user preloads of their own, which wraps ioctl() as such libraries do (counting
 * the calls, then handing each to the next definition): under trainer-board-run it comes first
 * and the fast library after it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <string.h>

int counted_ioctls;

int ioctl(int fd, unsigned long request, ...) {
    static int (*next)(int, unsigned long, ...);
    va_list rest;
    va_start(rest, request);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    if (next == 0) {
        void* found = dlsym(RTLD_NEXT, "ioctl");
        memcpy(&next, &found, sizeof next);
    }
    ++counted_ioctls;
    return next(fd, request, argument);
}
