#pragma once
// A process's own memory as the kernel reaches it, for the agent (agent/agent.cpp) and the fast
// library (fast_library.cpp), each on a System of its own: the agent makes every system call
// from its gate, the library as it likes.
//
// Freestanding and header-only: no C library, no allocation, errno untouched; safe in a signal
// handler.
//
// System offers:
//   static long Call(long nr, long a, long b, long c, long d, long e, long f);
//   static int Self();  // this process's id

#include <stdint.h>

#include <atomic>

#include "agent/raw_syscalls.h"

namespace fast::here {

using Span = raw::Iovec;

// This process's memory, reached as the kernel copies it: all of it, or a failure (never a
// fault inside a handler).
template <class System>
bool ReadSelf(uint64_t address, void* to, uint64_t count) {
    Span local{reinterpret_cast<uint64_t>(to), count};
    Span remote{address, count};
    return System::Call(raw::nr::process_vm_readv, System::Self(), reinterpret_cast<long>(&local),
                        1, reinterpret_cast<long>(&remote), 1, 0) == static_cast<long>(count);
}
template <class System>
bool WriteSelf(uint64_t address, const void* from, uint64_t count) {
    Span local{reinterpret_cast<uint64_t>(from), count};
    Span remote{address, count};
    return System::Call(raw::nr::process_vm_writev, System::Self(), reinterpret_cast<long>(&local),
                        1, reinterpret_cast<long>(&remote), 1, 0) == static_cast<long>(count);
}

// One byte of an argument, as the kernel copies it, false where that would fault; `known` is a
// page read (or written) without a fault before, | 1 (0: none), where the byte is reached
// directly. Only for a caller that forgets the page when a mapping changes (the fast library
// sees munmap, mprotect and mremap; the agent, in a signal handler, sees none of them).
inline constexpr uintptr_t PageMask = ~uintptr_t{4095};

template <class System>
bool CopyIn(std::atomic<uintptr_t>& known, uint64_t from, uint8_t& byte) {
    if (((from & PageMask) | 1) == known.load(std::memory_order_relaxed)) {
        byte = *reinterpret_cast<const volatile uint8_t*>(from);
        return true;
    }
    if (!ReadSelf<System>(from, &byte, 1)) return false;
    known.store((from & PageMask) | 1, std::memory_order_relaxed);
    return true;
}
template <class System>
bool CopyOut(std::atomic<uintptr_t>& known, uint64_t to, uint8_t byte) {
    if (((to & PageMask) | 1) == known.load(std::memory_order_relaxed)) {
        *reinterpret_cast<volatile uint8_t*>(to) = byte;
        return true;
    }
    if (!WriteSelf<System>(to, &byte, 1)) return false;
    known.store((to & PageMask) | 1, std::memory_order_relaxed);
    return true;
}

// A shared mapping of `bytes` of the file `fd`; nullptr where it cannot be made.
template <class System>
void* Map(long fd, uint64_t bytes, long protection) {
    const long at = System::Call(raw::nr::mmap, 0, static_cast<long>(bytes), protection,
                                 raw::map::shared, fd, 0);
    return at < 0 && at > -4096 ? nullptr : reinterpret_cast<void*>(at);
}

}  // namespace fast::here
