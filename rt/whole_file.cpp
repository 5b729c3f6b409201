#include "rt/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rt {
namespace {

// Linux's own limit on the links followed in one path.
constexpr int MostLinks = 40;

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// A device or a FIFO takes the bytes as it is.
int WriteInPlace(const std::string& target, std::string_view bytes) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    int error = WriteAll(fd, bytes) ? 0 : errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// A new name beside `target`, created here (never an existing file's). A file that replaces
// an existing one starts private (0600): its bytes may be as private as the old file's, whose
// mode it takes only when they are all in. A new target's file has the mode any new file gets.
int CreateBeside(const std::string& target, bool replacing, std::string& name) {
    const mode_t mode = replacing ? 0600 : 0666;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the new file the old one's owner, group and permission bits. The owner first: a change
// of owner clears the set-user and set-group bits. Only root may give a file to another user;
// where the owner cannot be kept, the group is kept if this user is in it, and the set-id bits
// are dropped rather than handed to a file of another owner than the old one.
int TakeOwnerAndMode(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 07777;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) mode &= ~S_ISGID;
        mode &= ~S_ISUID;
    }
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

// The rename is on disk once the folder is: synced after it. A file system that does not sync
// folders (EINVAL) has nothing to sync; any other failure here is not reported, since the new
// file has its name already and says so to every reader; a crash before the folder reaches the
// disk may then show the old file again, which no test can make happen short of a crash.
void SyncFolder(const std::string& target) {
    const int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    (void)::fsync(dir);
    ::close(dir);
}

int Replace(const std::string& target, std::string_view bytes, bool keepOpen, int& fd) {
    fd = -1;
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) return EISDIR;
    std::string temporary;
    const int file = CreateBeside(target, existed, temporary);
    if (file < 0) return errno;
    int error = WriteAll(file, bytes) ? 0 : errno;
    if (error == 0 && existed) error = TakeOwnerAndMode(file, old);
    // The fsync is what makes the rename safe after a crash: only a crash could show its
    // absence, so no test here can.
    if (error == 0 && ::fsync(file) != 0) error = errno;
    if (!keepOpen && ::close(file) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        if (keepOpen) ::close(file);
        ::unlink(temporary.c_str());
        return error;
    }
    SyncFolder(target);
    if (keepOpen) fd = file;
    return 0;
}

}  // namespace

std::string FileBehind(const std::string& path) {
    std::string at = path;
    for (int links = 0; links < MostLinks; ++links) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string named(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256), '\0');
        for (;;) {
            const ssize_t n = ::readlink(at.c_str(), named.data(), named.size());
            if (n < 0) return at;
            if (static_cast<std::size_t>(n) < named.size()) {
                named.resize(static_cast<std::size_t>(n));
                break;
            }
            named.resize(named.size() * 2);  // changed meanwhile: read it again
        }
        // A relative link is relative to the folder that holds it.
        at = !named.empty() && named[0] == '/' ? named : FolderOf(at) + "/" + named;
    }
    return path;
}

int WriteWholeFile(const std::string& path, std::string_view bytes) {
    const std::string target = FileBehind(path);
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISDIR(existing.st_mode))
        return WriteInPlace(target, bytes);
    int unused = -1;
    return Replace(target, bytes, false, unused);
}

int ReplaceFile(const std::string& path, std::string_view bytes, int& fd) {
    fd = -1;
    const std::string target = FileBehind(path);
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISDIR(existing.st_mode))
        return EINVAL;
    return Replace(target, bytes, true, fd);
}

}  // namespace rt
