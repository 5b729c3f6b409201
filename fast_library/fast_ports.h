#pragma once
// What a program under trainer-board-run needs to carry out its commonest port accesses in its
// own process, without a stop for the supervisor: the supervisor's view of the emulated port
// files and of each thread's grant, in memory it shares with every program it runs (read-only
// there), beside the board's channel (sim_board/board_channel.h).
//
// A program's code asks for both with the Hello ioctl (on any descriptor, -1 included), which the
// supervisor answers by placing a descriptor of each in the program (close-on-exec) and filling
// the Hello; ENODEV where there is no board or no channel.
//
// - Files: one entry per open port file. `own` is the supervisor's own descriptor of the open
//   file, so that a program tells which file one of its descriptors is with one kcmp(2) against
//   it (descriptors are duplicated, inherited and closed without the supervisor seeing it).
//   `claimed` follows PPCLAIM, PPRELEASE and the file's end.
// - Threads: each thread's grant (ioperm's ports below FastPorts, whether any port above is
//   granted, iopl's level), kept by the supervisor as Linux keeps it (per thread, inherited,
//   kept across execve), found by thread id.
//
// Freestanding (no C library), as sim_board/board_channel.h.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "agent/raw_syscalls.h"
#include "sim_board/board_channel.h"

namespace fast {

inline constexpr std::uint32_t Magic = 0x54425331;  // "TBS1"
inline constexpr std::uint32_t Version = 1;
inline constexpr int Files = 256;
inline constexpr int Threads = 1024;         // a power of two
inline constexpr unsigned FastPorts = 1024;  // ports 0-0x3FF are kept bit by bit

struct File {
    std::atomic<std::int32_t> own;     // the supervisor's descriptor; -1: unused entry
    std::atomic<std::int32_t> device;  // 0-2: /dev/parportN; -2: /dev/port
    std::atomic<std::uint32_t> claimed;
    std::atomic<std::uint32_t> base;  // the port's first register
};

struct Thread {
    std::atomic<std::int32_t> tid;  // 0: unused entry
    std::atomic<std::int32_t> level;
    std::atomic<std::uint32_t> high;  // some port from FastPorts up is granted
    std::atomic<std::uint32_t> spare;
    std::atomic<std::uint64_t> low[FastPorts / 64];
};

struct State {
    std::uint32_t magic;
    std::uint32_t version;
    std::int32_t supervisor;  // its process id, for kcmp
    // A thread whose grant every thread of the run has (0: the grants differ, or may be changing):
    // a thread that faults then needs no look-up of its own id.
    std::atomic<std::int32_t> uniform;
    File files[Files];
    Thread threads[Threads];
};

inline constexpr std::size_t StateBytes = (sizeof(State) + 4095) / 4096 * 4096;

// The Hello ioctl: a request of ppdev's type that the kernel's driver does not know.
struct Hello {
    std::int32_t state;    // the program's descriptor of the State, to map read-only
    std::int32_t channel;  // the program's descriptor of the channel, to map shared
};
inline constexpr unsigned long HelloRequest = raw::ior('p', 0xF0, sizeof(Hello));
// ppdev's requests that are served in the program (one register access on a claimed port).
inline constexpr unsigned long PpRStatus = raw::ior('p', 0x81, 1);
inline constexpr unsigned long PpRData = raw::ior('p', 0x85, 1);
inline constexpr unsigned long PpWData = raw::iow('p', 0x86, 1);
// A program's word to the supervisor that it has found the board's channel closed, so that the
// supervisor says once, before the program goes on, that the board has gone (as it says when it
// finds so itself): ioctl(-1, GoneRequest, 0), once a process, from the agent or the fast
// library. Every request of ppdev's type reaches the supervisor, from anywhere.
inline constexpr unsigned long GoneRequest = raw::io('p', 0xF2);

// ---- raw system calls ----

inline long Raw(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    return sim::channel::RawSyscall6(nr, a, b, c, d, e, 0);
}

// ---- files ----

// Whether the caller's descriptor `fd` (in process `self`) is the file of entry `index`.
inline bool IsFile(const State& s, int self, int fd, int index) {
    if (index < 0 || index >= Files) return false;
    const int own = s.files[index].own.load(std::memory_order_acquire);
    return own >= 0 && Raw(raw::nr::kcmp, self, s.supervisor, raw::kcmp::file, fd, own) == 0;
}

// The entry of the caller's descriptor, trying `hint` first; -1 when it is no port file.
inline int FileOf(const State& s, int self, int fd, int hint = -1) {
    if (IsFile(s, self, fd, hint)) return hint;
    for (int i = 0; i < Files; ++i) {
        if (i != hint && IsFile(s, self, fd, i)) return i;
    }
    return -1;
}

// The register that one of the program-served requests touches on a claimed parport file, or -1
// where the request must go to the supervisor (another request, an unclaimed port, /dev/port).
inline int RegisterOf(const State& s, int index, unsigned long request) {
    const File& f = s.files[index];
    if (f.device.load(std::memory_order_relaxed) < 0 ||
        f.claimed.load(std::memory_order_acquire) == 0)
        return -1;
    const int base = static_cast<int>(f.base.load(std::memory_order_relaxed));
    if (request == PpWData || request == PpRData) return base;
    if (request == PpRStatus) return base + 1;
    return -1;
}

// ---- threads ----

inline const Thread* ThreadOf(const State& s, int tid) {
    const unsigned start = static_cast<unsigned>(tid) & (Threads - 1);
    for (unsigned i = 0; i < static_cast<unsigned>(Threads); ++i) {
        const Thread& t = s.threads[(start + i) & (Threads - 1)];
        const int seen = t.tid.load(std::memory_order_acquire);
        if (seen == tid) return &t;
        if (seen == 0) return nullptr;
    }
    return nullptr;
}

enum class Grant { Yes, No, Ask };  // Ask: a port from FastPorts up; the supervisor knows

// Whether the thread may touch `count` ports from `from`, as the processor checks an in or out
// instruction (the delay port 0x80 too: only a grant that covers it opens it).
inline Grant Permitted(const State& s, int tid, unsigned from, unsigned count) {
    const Thread* t = ThreadOf(s, tid);
    if (t == nullptr) return Grant::No;
    if (t->level.load(std::memory_order_relaxed) == 3) return Grant::Yes;
    for (unsigned a = from; a < from + count; ++a) {
        if (a >= 65536) return Grant::No;
        if (a >= FastPorts)
            return t->high.load(std::memory_order_relaxed) != 0 ? Grant::Ask : Grant::No;
        if ((t->low[a / 64].load(std::memory_order_relaxed) >> (a % 64) & 1) == 0) return Grant::No;
    }
    return Grant::Yes;
}

// ---- files, without kcmp ----
//
// kcmp(2) costs several times a plain system call. So the supervisor also holds a read lock
// (fcntl F_SETLK, F_RDLCK) of one byte at offset `own` on every parport file it serves, through
// its own descriptor, and keeps it while the entry is there; a program's F_GETLK through its
// descriptor finds that lock by the supervisor's process id, and with it the entry, in one cheap
// call. The lock goes with the supervisor's last descriptor of the file, so a lock found always
// belongs to a file the supervisor still serves. Where none is found (another process's lock
// in the way, a supervisor without the locks) FileOf decides.

using LockQuery = raw::Flock;

// The entry of a parport file whose supervisor's lock the caller's descriptor shows, or -1.
inline int LockedFile(const State& s, int fd, int hint = -1) {
    LockQuery q{raw::f::wrlck, 0, 0, 0, 0, 0};  // would a write lock of the whole file conflict?
    if (Raw(raw::nr::fcntl, fd, raw::f::getlk, reinterpret_cast<long>(&q)) != 0 ||
        q.type != raw::f::rdlck || q.pid != s.supervisor || q.len != 1 || q.start < 0)
        return -1;
    const auto own = static_cast<std::int32_t>(q.start);
    const auto matches = [&s, own](int i) {
        return s.files[i].own.load(std::memory_order_acquire) == own &&
               s.files[i].device.load(std::memory_order_relaxed) >= 0;
    };
    if (hint >= 0 && hint < Files && matches(hint)) return hint;
    for (int i = 0; i < Files; ++i)
        if (i != hint && matches(i)) return i;
    return -1;
}

}  // namespace fast
