#include "port/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace port {

TraceFile::TraceFile(const std::string& path, std::chrono::steady_clock::time_point start)
    : start_(start) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw std::runtime_error("cannot write the trace file " + path + ": " +
                                 std::strerror(errno));
    }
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
            return;  // a full disk must not stop the panel; the port write itself has happened
        }
        p += done;
        left -= static_cast<std::size_t>(done);
    }
}

}  // namespace port
