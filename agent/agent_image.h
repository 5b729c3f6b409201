#pragma once
// The agent: a flat image of freestanding code that trainer-board-run maps into a program at a
// fixed address, so that the program's faulting in and out instructions (SIGSEGV) and its
// commonest ppdev ioctls (SIGSYS from a seccomp trap) are carried out in the program itself,
// through the board's channel (sim_board/board_channel.h) and the supervisor's shared view of files
// and grants (fast_library/fast_ports.h), with no stop for a tracer.
//
// This is the layout that the image (agent/agent.cpp) and its loaders share: the
// header at the image's first byte, and the data area that the supervisor writes into.
//
// The image is linked at Base. Its first TextBytes (code and constants) are mapped readable and
// executable, the rest up to TotalBytes (data, zeroed at the load) readable and writable.
//
// Freestanding (no C library), as the agent itself.

#include <stdint.h>

#include "agent/raw_syscalls.h"

namespace agent {

inline constexpr uint64_t Base = 0x6f7a00000000;  // an address no loader picks
// Where the image may be put: at Base, where it is linked, or (the code is position-independent:
// only the header's addresses are absolute) at the second address, for a program whose sanitizer
// keeps Base's range empty (ThreadSanitizer's and MemorySanitizer's ranges both count
// 0x7e8000000000-0x800000000000 as the program's own, the kernel's mmap area) and where Base is
// taken. The filters know the gate at both. Both lie on a 4 GiB boundary, so the gate's low half
// is the same at either.
inline constexpr uint64_t Bases[2] = {Base, 0x7e8a00000000};
inline constexpr uint32_t Magic = 0x54424147;  // "GABT"
inline constexpr uint32_t Version = 1;

struct Header {
    uint32_t magic;
    uint32_t version;
    uint64_t base;        // the address the image is linked at
    uint64_t textBytes;   // code and constants, page-rounded, from base
    uint64_t totalBytes;  // the whole mapping, page-rounded
    uint64_t init;        // long Init(long stateFd, long channelFd, long flags)
    uint64_t gate;        // the address after the agent's own syscall instruction
    uint64_t data;        // the Data area
    uint64_t idle;        // an int3 that the injector's call of init returns to
    uint64_t stack;       // the top of a stack of the agent's own, for that call
};

// The kernel's struct sigaction on x86-64 (rt_sigaction's, not the C library's).
using KernelSigaction = raw::KernelSigaction;

inline constexpr int SegvIndex = 0;
inline constexpr int SysIndex = 1;

// The agent's writable data. `program` holds the program's own dispositions of SIGSEGV and
// SIGSYS, which the agent's handlers hand every signal to that is not theirs; the supervisor
// keeps them as the program sets and asks for them (its rt_sigaction of those two signals never
// reaches the kernel).
struct Data {
    uint32_t magic;
    uint32_t ready;    // 1 once Init has mapped the State and the channel and set the handlers
    uint64_t state;    // where the State is mapped (read-only)
    uint64_t channel;  // where the channel is mapped
    KernelSigaction program[2];
    int32_t fileHint;     // the files[] entry found last, tried first
    int32_t toldGone;     // the supervisor has been told that the board has gone
    uint64_t faults;      // port instructions carried out here
    uint64_t ioctls;      // ioctls carried out here
    char path[2][64];     // the injector's: where the program opens the State and the channel
    int32_t failure;      // why a handler could not serve (a Failure), the first time; 0: never
    int32_t failureLine;  // the line of agent.cpp that found it
};

// Why a handler of the agent could not serve what it was called for; the program then takes the
// fault or the call as if the agent were not there, after the supervisor's line naming it.
enum Failure : int32_t {
    NoView = 1,       // the State is not mapped
    NoBoard = 2,      // the channel is not mapped
    ForeignView = 3,  // the State mapped is not the supervisor's (its magic is wrong)
};

// The agent's word to the supervisor that a handler could not serve, once a process, with the
// failure and its line in the data area: ioctl(-1, FailedRequest, 0) from the gate. The
// supervisor reads them there and says so in one line.
inline constexpr unsigned long FailedRequest = raw::io('p', 0xF3);

// Init's flags.
inline constexpr long TrapIoctls = 1;  // install the trap of PPWDATA, PPRDATA and PPRSTATUS

// Init's failures (negative, beside the kernel's -errno values).
inline constexpr long NoState = -1001;
inline constexpr long NoChannel = -1002;

// The agent's question to the supervisor for a port from fast::FastPorts up, which the State
// does not hold bit by bit: ioctl(-1, AskRequest, &AskQuery) from the gate, answered 1 where the
// calling thread may touch every port of the access, 0 where not. An ioctl of ppdev's type that
// the kernel's driver does not know (the filter notifies every request of that type).
struct AskQuery {
    uint32_t from;
    uint32_t count;
};
inline constexpr unsigned long AskRequest = raw::iow('p', 0xF1, sizeof(AskQuery));

// A channel found closed is told to the supervisor with fast::GoneRequest
// (fast_library/fast_ports.h), from the gate.

// The SECCOMP_RET_DATA of the agent's trap, so that its SIGSYS handler tells its own traps from
// the program's.
inline constexpr uint32_t TrapData = 0x7A;

}  // namespace agent
