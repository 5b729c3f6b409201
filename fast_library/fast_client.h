#pragma once
// The program's side of the supervisor's shared view (fast_library/fast_ports.h): PPWDATA, PPRDATA
// and PPRSTATUS on a claimed parport carried out in the program itself, through the board's channel
// (sim_board/board_channel.h), with no stop for the supervisor. Everything else, and every case
// this cannot decide, is left to the system call, which the supervisor answers as it answers any.
//
// Freestanding: raw system calls only, no allocation, errno untouched; so it may run in any
// thread and in a signal handler. libtrainer-board-fast.so (fast_library/fast_library.cpp) wraps it
// around ioctl(); the tests drive it in their own process.

#include <atomic>
#include <cstdint>

#include "fast_library/fast_ports.h"
#include "sim_board/board_channel.h"

namespace fast {

inline constexpr int FirstServed = 800;  // the supervisor's EmulatedLow: its files start there
inline constexpr int CachedDescriptors = 1024;
inline constexpr std::uintptr_t PageMask = ~std::uintptr_t{4095};

struct IoVec {
    void* base;
    unsigned long length;
};

// What a program knows of the shared view: both mappings, and what it has learnt of them.
struct Client {
    const State* state = nullptr;
    sim::channel::Channel* channel = nullptr;
    // Per descriptor from FirstServed up: the entry it was found at last, + 1 (0: none yet).
    std::atomic<std::int16_t> hint[CachedDescriptors] = {};
    // The pages an argument was last read from and written to without a fault, | 1 (0: none).
    std::atomic<std::uintptr_t> readable{0};
    std::atomic<std::uintptr_t> writable{0};
    // The supervisor has been told that the board has gone.
    std::atomic<bool> toldGone{false};
};

// After an access: a channel found closed (the board has gone) is told to the supervisor once,
// which says so in its one line; the program goes on as on a board that is not there.
inline void TellIfGone(Client& c) {
    if (c.channel->closed.load(std::memory_order_relaxed) == 0 ||
        c.toldGone.exchange(true, std::memory_order_relaxed))
        return;
    Raw(raw::nr::ioctl, -1, static_cast<long>(GoneRequest), 0);
}

// One byte of the caller's memory, as the kernel copies an argument: false where it would fault.
// A page read without a fault once is read directly afterwards.
inline bool CopyIn(Client& c, int self, const void* from, std::uint8_t& byte) {
    const auto address = reinterpret_cast<std::uintptr_t>(from);
    if (((address & PageMask) | 1) == c.readable.load(std::memory_order_relaxed)) {
        byte = *static_cast<const volatile std::uint8_t*>(from);
        return true;
    }
    IoVec local{&byte, 1};
    IoVec remote{const_cast<void*>(from), 1};
    if (Raw(raw::nr::process_vm_readv, self, reinterpret_cast<long>(&local), 1,
            reinterpret_cast<long>(&remote), 1) != 1)
        return false;
    c.readable.store((address & PageMask) | 1, std::memory_order_relaxed);
    return true;
}

inline bool CopyOut(Client& c, int self, void* to, std::uint8_t byte) {
    const auto address = reinterpret_cast<std::uintptr_t>(to);
    if (((address & PageMask) | 1) == c.writable.load(std::memory_order_relaxed)) {
        *static_cast<volatile std::uint8_t*>(to) = byte;
        return true;
    }
    IoVec local{&byte, 1};
    IoVec remote{to, 1};
    if (Raw(raw::nr::process_vm_writev, self, reinterpret_cast<long>(&local), 1,
            reinterpret_cast<long>(&remote), 1) != 1)
        return false;
    c.writable.store((address & PageMask) | 1, std::memory_order_relaxed);
    return true;
}

// The shared entry of the caller's descriptor, or -1: the supervisor's lock on the file where it
// shows (one fcntl), else kcmp, trying the entry found last for the descriptor first.
inline int EntryOf(Client& c, int self, int fd) {
    const bool cached = fd >= FirstServed && fd < FirstServed + CachedDescriptors;
    const int hint = cached ? c.hint[fd - FirstServed].load(std::memory_order_relaxed) - 1 : -1;
    int index = LockedFile(*c.state, fd, hint);
    if (index < 0) index = FileOf(*c.state, self, fd, hint);
    if (cached && index != hint)
        c.hint[fd - FirstServed].store(static_cast<std::int16_t>(index + 1),
                                       std::memory_order_relaxed);
    return index;
}

// Carries out `request` on descriptor `fd` of process `self` (the caller's own) when it is one
// of the three served here on a claimed parport: true, with `result` 0 or -errno as the driver
// gives it. False where the system call must carry it out.
inline bool Serve(Client& c, int self, int fd, unsigned long request, void* argument, int& result) {
    if (c.state == nullptr || c.channel == nullptr || fd < FirstServed) return false;
    if (request != PpWData && request != PpRData && request != PpRStatus) return false;
    const int index = EntryOf(c, self, fd);
    if (index < 0) return false;
    const int address = RegisterOf(*c.state, index, request);
    if (address < 0) return false;
    if (request == PpWData) {
        std::uint8_t value = 0;
        if (!CopyIn(c, self, argument, value)) {
            result =
                -raw::err::fault;  // the driver copies the byte first: nothing reaches the port
            return true;
        }
        sim::channel::PutOut(*c.channel, static_cast<std::uint16_t>(address), value);
    } else {
        // The driver reads the register, then copies the byte out.
        const std::uint8_t value =
            sim::channel::PutIn(*c.channel, static_cast<std::uint16_t>(address));
        if (!CopyOut(c, self, argument, value)) {
            result = -raw::err::fault;
            return true;
        }
    }
    TellIfGone(c);
    result = 0;
    return true;
}

}  // namespace fast
