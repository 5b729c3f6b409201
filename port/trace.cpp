#include "port/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "rt/said.h"

namespace port {
namespace {

// Opened without blocking, so that a FIFO with no reader is an error at once instead of a wait
// before any window exists; ours when this call creates it.
int OpenForAppending(const std::string& path, bool& created) {
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            created = true;
            return fd;
        }
        if (errno != EEXIST) return -1;
        const int existing = ::open(path.c_str(), flags);
        if (existing >= 0 || errno != ENOENT) return existing;
        // Removed between the two calls: try again.
    }
    return -1;
}

// Whether the file system that holds `fd` has not one block left for this process (root may use
// the blocks kept for it). A new trace there could take no line.
bool NoRoomOn(int fd) {
    struct statvfs space {};
    if (::fstatvfs(fd, &space) != 0) return false;
    return (::geteuid() == 0 ? space.f_bfree : space.f_bavail) == 0;
}

}  // namespace

std::string ShownPath(const std::string& path) {
    constexpr std::size_t Longest = 200;
    if (path.size() <= Longest) return path;
    return path.substr(0, Longest) + "... (" + std::to_string(path.size()) + " characters)";
}

std::string NumberedPath(const std::string& path, int n) {
    if (n == 0) return path;
    const std::size_t slash = path.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    const std::string number = "." + std::to_string(n);
    // A dot that starts the name (".trace") is no extension.
    if (dot == std::string::npos || dot <= nameAt) return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

TraceFile::TraceFile(const std::string& path, std::chrono::steady_clock::time_point start,
                     std::uint64_t maxBytes)
    : path_(path), writing_(path), maxBytes_(maxBytes), start_(start) {
    fd_ = OpenForAppending(path, created_);
    if (fd_ < 0) {
        if (errno == ENXIO) {
            throw std::runtime_error("cannot write the trace file " + ShownPath(path) +
                                     ": it is a FIFO with no reader; start the reader first");
        }
        throw std::runtime_error("cannot write the trace file " + ShownPath(path) + ": " +
                                 std::strerror(errno));
    }
    createdNow_ = created_;
    // From here on a write waits for a slow reader rather than losing the line.
    const int status = ::fcntl(fd_, F_GETFL);
    if (status >= 0) ::fcntl(fd_, F_SETFL, status & ~O_NONBLOCK);
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        regular_ = true;
        bytes_ = static_cast<std::uint64_t>(st.st_size);
    }
    // A later run goes on after the last numbered file an earlier one left, never back in an
    // earlier file that still has room for a short line.
    if (maxBytes_ != 0 && regular_) {
        int last = 0;
        for (struct stat numbered{}; ::stat(NumberedPath(path_, last + 1).c_str(), &numbered) == 0;)
            ++last;
        if (last > 0) {
            number_ = last - 1;
            if (!NextFile()) return;
        }
    }
    // A full disk is said at the start, in the one line of a failed write, and a file made now
    // is removed again, as the VCD's header does: not left empty until the first write.
    if (regular_ && NoRoomOn(fd_)) Stop(ENOSPC);
}

TraceFile::~TraceFile() {
    if (fd_ >= 0) ::close(fd_);
}

void TraceFile::WriteOut(std::uint16_t address, std::uint8_t value) {
    WriteLine(address, value, 0);
}

void TraceFile::WriteOutFrom(std::uint16_t address, std::uint8_t value, long pid) {
    WriteLine(address, value, pid);
}

bool TraceFile::NextFile() {
    bool created = false;
    const std::string next = NumberedPath(path_, number_ + 1);
    const int fd = OpenForAppending(next, created);
    if (fd < 0) {
        writing_ = next;
        Stop(errno);
        return false;
    }
    ::close(fd_);
    fd_ = fd;
    ++number_;
    writing_ = next;
    createdNow_ = created;
    written_ = 0;
    struct stat st {};
    bytes_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

void TraceFile::WriteLine(std::uint16_t address, std::uint8_t value, long pid) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    char line[96];
    const int n =
        pid == 0 ? std::snprintf(line, sizeof line, "%lld OUT %u %u\n", static_cast<long long>(us),
                                 static_cast<unsigned>(address), static_cast<unsigned>(value))
                 : std::snprintf(line, sizeof line, "%lld OUT %u %u PID %ld\n",
                                 static_cast<long long>(us), static_cast<unsigned>(address),
                                 static_cast<unsigned>(value), pid);
    const std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    // On to the next file that has room (an earlier run's may be full too).
    while (maxBytes_ != 0 && regular_ && bytes_ > 0 &&
           bytes_ + static_cast<std::uint64_t>(n) > maxBytes_) {
        if (!NextFile()) return;
    }
    // One write() per line with O_APPEND: the line is in the file when the call returns.
    const char* p = line;
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
        const ssize_t done = ::write(fd_, p, left);
        if (done < 0) {
            if (errno == EINTR) continue;
            Stop(errno);
            return;
        }
        p += done;
        left -= static_cast<std::size_t>(done);
        bytes_ += static_cast<std::uint64_t>(done);
    }
    ++written_;
}

// A full disk or a reader that has gone must not stop the panel (the port write itself has
// happened): the trace says once why it stops, and the panel goes on without it. A file made by
// this run that took no line is not left behind.
void TraceFile::Stop(int error) {
    std::fprintf(
        stderr, "trainer-panel: %s %s: %s; %s\n",
        rt::Said("cannot write the trace file", "no se puede escribir el archivo de traza").c_str(),
        ShownPath(writing_).c_str(), std::strerror(error),
        rt::Said("tracing stops", "la traza se detiene").c_str());
    std::fflush(stderr);
    if (fd_ >= 0 && createdNow_ && written_ == 0 && regular_) {
        struct stat held {};
        struct stat named {};
        if (::fstat(fd_, &held) == 0 && held.st_size == 0 &&
            ::stat(writing_.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev)
            ::unlink(writing_.c_str());
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace port
