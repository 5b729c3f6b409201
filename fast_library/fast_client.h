#pragma once
// The program's side of the supervisor's shared view (fast_library/fast_ports.h): PPWDATA, PPRDATA
// and PPRSTATUS on a claimed parport carried out in the program itself, through the board's channel
// (sim_board/board_channel.h), with no stop for the supervisor. Everything else, and every case
// this cannot decide, is left to the system call, which the supervisor answers as it answers any.
//
// Freestanding and header-only: raw system calls only, no allocation, errno untouched; so it may
// run in any thread and in a signal handler. One Serve, on a memory policy of the caller's:
// libtrainer-board-fast.so (fast_library/fast_library.cpp) wraps it around ioctl() with a Client,
// the agent (agent/agent.cpp) calls it from its SIGSYS handler, and the tests drive it in their
// own process.

#include <stdint.h>

#include <atomic>

#include "fast_library/fast_ports.h"
#include "fast_library/self_memory.h"
#include "sim_board/board_channel.h"

namespace fast {

inline constexpr int FirstServed = 800;  // the supervisor's EmulatedLow: its files start there

// After an access: a channel found closed (the board has gone) is told to the supervisor once
// (`told`, the process's own flag), which says so in its one line; the program goes on as on a
// board that is not there.
template <class System>
void TellIfGone(const sim::channel::Channel& board, int32_t& told) {
    if (board.closed.load(std::memory_order_relaxed) == 0 ||
        __atomic_exchange_n(&told, 1, __ATOMIC_RELAXED) != 0)
        return;
    System::Call(raw::nr::ioctl, -1, static_cast<long>(GoneRequest), 0, 0, 0, 0);
}

// Carries out `request` on descriptor `fd` when it is one of the three served here on a claimed
// parport: true, with `result` 0 or -errno as the driver gives it. False where the system call
// must carry it out.
//
// Memory, the caller's policy, offers:
//   int Self();                              // this process's id, for kcmp
//   int Hint(int fd);                        // the entry the descriptor was found at last, or -1
//   void Found(int fd, int index);           // ... and where it was found now
//   bool CopyIn(uint64_t from, uint8_t& byte);  // the argument's byte, as the kernel copies it:
//   bool CopyOut(uint64_t to, uint8_t byte);    // false where the kernel's copy would fault
template <class Memory>
bool Serve(const State& state, sim::channel::Channel& board, Memory& memory, int fd,
           unsigned long request, uint64_t argument, int& result) {
    if (fd < FirstServed) return false;
    if (request != PpWData && request != PpRData && request != PpRStatus) return false;
    // The supervisor's lock on the file names its entry in one call (fcntl); kcmp decides
    // otherwise, trying the entry found last first.
    const int hint = memory.Hint(fd);
    int index = LockedFile(state, fd, hint);
    if (index < 0) index = FileOf(state, memory.Self(), fd, hint);
    if (index != hint) memory.Found(fd, index);
    if (index < 0) return false;
    const int address = RegisterOf(state, index, request);
    if (address < 0) return false;
    if (request == PpWData) {
        uint8_t value = 0;
        // The driver copies the byte first: nothing reaches the port.
        if (!memory.CopyIn(argument, value)) {
            result = -raw::err::fault;
            return true;
        }
        sim::channel::PutOut(board, static_cast<uint16_t>(address), value);
    } else {
        // The driver reads the register, then copies the byte out.
        const uint8_t value = sim::channel::PutIn(board, static_cast<uint16_t>(address));
        if (!memory.CopyOut(argument, value)) {
            result = -raw::err::fault;
            return true;
        }
    }
    result = 0;
    return true;
}

// ---- the fast library's client ----

inline constexpr int CachedDescriptors = 1024;

// What a program knows of the shared view: both mappings, and what it has learnt of them.
struct Client {
    const State* state = nullptr;
    sim::channel::Channel* channel = nullptr;
    // Per descriptor from FirstServed up: the entry it was found at last, + 1 (0: none yet).
    std::atomic<int16_t> hint[CachedDescriptors] = {};
    // The pages an argument was last read from and written to without a fault, | 1 (0: none).
    std::atomic<uintptr_t> readable{0};
    std::atomic<uintptr_t> writable{0};
    // The supervisor has been told that the board has gone.
    int32_t toldGone = 0;
};

// A Client's memory: its hints per descriptor, and a page known good read directly.
template <class System>
struct ClientMemory {
    Client& c;
    int self;
    int Self() const { return self; }
    int Hint(int fd) const {
        return fd < FirstServed + CachedDescriptors
                   ? c.hint[fd - FirstServed].load(std::memory_order_relaxed) - 1
                   : -1;
    }
    void Found(int fd, int index) {
        if (fd < FirstServed + CachedDescriptors)
            c.hint[fd - FirstServed].store(static_cast<int16_t>(index + 1),
                                           std::memory_order_relaxed);
    }
    bool CopyIn(uint64_t from, uint8_t& byte) {
        return here::CopyIn<System>(c.readable, from, byte);
    }
    bool CopyOut(uint64_t to, uint8_t byte) { return here::CopyOut<System>(c.writable, to, byte); }
};

// Serve with what `c` knows, the board's going told once; `System` (as fast_library/
// self_memory.h has it) makes the calls.
template <class System>
bool Serve(Client& c, int fd, unsigned long request, void* argument, int& result) {
    if (c.state == nullptr || c.channel == nullptr) return false;
    ClientMemory<System> memory{c, System::Self()};
    if (!Serve(*c.state, *c.channel, memory, fd, request, reinterpret_cast<uint64_t>(argument),
               result))
        return false;
    if (result == 0) TellIfGone<System>(*c.channel, c.toldGone);
    return true;
}

}  // namespace fast
