/*
 * Opens the lock files and the parport mirror step by step from one checked folder descriptor, so
 * that no lookup goes through the folder's path again. Each public call takes mutex_ and then
 * reaches the folder through Folder(). Lookups in the mirror pass through Walk(), which starts at
 * the top that Mirror() finds or builds and hands back the last folder's descriptor. Failures come
 * back as a negative errno, with NoMirror apart for a tree that cannot be had.
 */
#include "supervisor/socket_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ppdev_model/proc_parport.h"

namespace supervisor {
namespace {

constexpr const char MirrorName[] = "proc-parport";

// Takes away an entry that is not the user's own; false when it stays.
bool Remove(int dir, const char* name) {
    return sim::trust::RemoveEntry(dir, name);
}

}  // namespace

// The descriptor stays folder_'s: callers do not close it, and a later Folder() call may replace
// it.
int SocketFolder::Folder() {
    if (folder_.Good() && sim::trust::StillNames(folder_, path_)) return folder_.Fd();
    folder_ = sim::trust::OpenFolder(path_);
    // An empty answer means that the folder passed. Otherwise it is closed, or the next call would
    // find it Good() and skip the check.
    if (folder_.Good() && !sim::trust::CheckFolder(folder_.Fd(), path_, false).empty())
        folder_.Close();
    return folder_.Good() ? folder_.Fd() : -1;
}

int SocketFolder::OpenLock(const std::string& name) {
    const std::lock_guard lock(mutex_);
    const int dir = Folder();
    if (dir < 0) return -EACCES;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            ::openat(dir, name.c_str(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && sim::trust::OwnEntry(st)) return fd;
            ::close(fd);
        } else if (errno != ELOOP && errno != EISDIR && errno != ENXIO && errno != EACCES &&
                   errno != EPERM) {
            // Other errors, such as ENOSPC, say nothing against the entry, so it is left in place.
            return -errno;
        }
        if (!Remove(dir, name.c_str())) break;
    }
    return -EACCES;
}

int SocketFolder::Mirror() {
    const int dir = Folder();
    if (dir < 0) return -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int top = ::openat(dir, MirrorName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (top >= 0) {
            struct stat st {};
            if (::fstat(top, &st) == 0 && sim::trust::OwnEntry(st)) return top;
            ::close(top);
        }
        // With top >= 0 the entry was opened but refused, and errno may be stale; ENOENT leaves
        // nothing to remove.
        if (top >= 0 || errno != ENOENT) {
            if (!Remove(dir, MirrorName)) return -1;
        }
        // Built aside and put in place whole, so that another process never sees half of it;
        // another trainer-board-run that put its own in place first wins.
        const std::string aside = std::string(MirrorName) + "-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(++made_);
        if (::mkdirat(dir, aside.c_str(), 0700) != 0) return -1;
        const int built =
            ::openat(dir, aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The mode is opened to others last, once the tree is complete, and fchmod ignores the
        // umask.
        bool done =
            built >= 0 && ppdev_model::WriteProcParportTree(built) && ::fchmod(built, 0755) == 0;
        if (built >= 0) ::close(built);
        done = done && ::renameat2(dir, aside.c_str(), dir, MirrorName, RENAME_NOREPLACE) == 0;
        if (!done) Remove(dir, aside.c_str());
    }
    return -1;
}

// For "parport0/base-addr" it returns parport0's descriptor, which the caller closes, and sets
// last to "base-addr".
int SocketFolder::Walk(const char* below, std::string& last) {
    int at = Mirror();
    if (at < 0) return NoMirror;
    std::string rest = below;
    for (;;) {
        const std::size_t slash = rest.find('/');
        if (slash == std::string::npos) break;
        const std::string part = rest.substr(0, slash);
        rest.erase(0, slash + 1);
        if (part.empty()) continue;
        const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(at);
        if (next < 0) return -(error == ELOOP ? ENOTDIR : error);
        at = next;
    }
    // An empty path or a trailing slash means the folder itself.
    last = rest.empty() ? "." : rest;
    return at;
}

int SocketFolder::OpenMirrored(const char* below, int flags) {
    const std::lock_guard lock(mutex_);
    std::string last;
    const int at = Walk(below, last);
    if (at < 0) return at;
    const int fd = ::openat(at, last.c_str(),
                            (flags & ~(O_CREAT | O_TRUNC | O_TMPFILE)) | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(at);
    return fd >= 0 ? fd : -error;
}

int SocketFolder::StatMirrored(const char* below, struct stat& st) {
    const std::lock_guard lock(mutex_);
    std::string last;
    const int at = Walk(below, last);
    if (at < 0) return at;
    const int rc = ::fstatat(at, last.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    const int error = errno;
    ::close(at);
    return rc == 0 ? 0 : -error;
}

}  // namespace supervisor
