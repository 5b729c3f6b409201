#pragma once
// Reading and writing another process's memory (one that trainer-board-run traces), as the
// kernel copies a system call's arguments: all of it, or a failure.

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace supervisor {

inline bool ReadRemote(pid_t tid, std::uint64_t address, void* buffer, std::size_t size) {
    if (size == 0) return true;
    iovec local{buffer, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return ::process_vm_readv(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

inline bool WriteRemote(pid_t tid, std::uint64_t address, const void* buffer, std::size_t size) {
    if (size == 0) return true;
    iovec local{const_cast<void*>(buffer), size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return ::process_vm_writev(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// Reads a string of at most `limit` bytes (its end included), a page at a time so that a string
// that ends just before an unmapped page is read. False when it is longer or unreadable.
inline bool ReadRemoteString(pid_t tid, std::uint64_t address, char* buffer, std::size_t limit) {
    constexpr std::uint64_t Page = 4096;
    std::size_t done = 0;
    while (done < limit) {
        const std::uint64_t at = address + done;
        std::size_t chunk = static_cast<std::size_t>(Page - at % Page);
        if (chunk > limit - done) chunk = limit - done;
        if (!ReadRemote(tid, at, buffer + done, chunk)) return false;
        for (std::size_t i = done; i < done + chunk; ++i) {
            if (buffer[i] == '\0') return true;
        }
        done += chunk;
    }
    return false;
}

}  // namespace supervisor
