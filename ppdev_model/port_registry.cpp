/*
 * Turns a port's base into a lock file name (888 gives "port-888.lock") and holds a flock on it,
 * with the descriptor as the handle.
 */
#include "ppdev_model/port_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace ppdev_model {

int LockFileRegistry::Register(std::uint16_t base, bool exclusive) {
    const int opened = open_ ? open_("port-" + std::to_string(base) + ".lock") : -ENOENT;
    if (opened < 0) return -ENXIO;
    int fd = ::fcntl(opened, F_DUPFD_CLOEXEC, FirstDescriptor);
    if (fd < 0) {
        // No number free from 800 up: the low descriptor itself carries the lock.
        fd = opened;
    } else {
        ::syscall(SYS_close, opened);
    }
    // LOCK_NB makes a conflicting opener fail at once instead of waiting.
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        ::syscall(SYS_close, fd);
        return -ENXIO;
    }
    return fd;
}

// A forked child's copy of the descriptor keeps the lock held past this close.
void LockFileRegistry::Unregister(int handle) {
    ::syscall(SYS_close, handle);
}

}  // namespace ppdev_model
