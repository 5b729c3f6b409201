#include "port/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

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

}  // namespace

TraceFile::TraceFile(const std::string& path, std::chrono::steady_clock::time_point start)
    : path_(path), start_(start) {
    fd_ = OpenForAppending(path, created_);
    if (fd_ < 0) {
        if (errno == ENXIO) {
            throw std::runtime_error("cannot write the trace file " + path +
                                     ": it is a FIFO with no reader; start the reader first");
        }
        throw std::runtime_error("cannot write the trace file " + path + ": " +
                                 std::strerror(errno));
    }
    // From here on a write waits for a slow reader rather than losing the line.
    const int status = ::fcntl(fd_, F_GETFL);
    if (status >= 0) ::fcntl(fd_, F_SETFL, status & ~O_NONBLOCK);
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

void TraceFile::WriteLine(std::uint16_t address, std::uint8_t value, long pid) {
    if (fd_ < 0) return;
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
    }
}

// A full disk or a reader that has gone must not stop the panel (the port write itself has
// happened): the trace says once why it stops, and the panel goes on without it.
void TraceFile::Stop(int error) {
    std::fprintf(stderr, "trainer-panel: cannot write the trace file %s: %s; tracing stops\n",
                 path_.c_str(), std::strerror(error));
    std::fflush(stderr);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace port
