#pragma once
// The agent's image (agent/agent_image.h) as trainer-board-run carries it, and its load
// into the calling process, for the tests and the benchmarks that run the agent's handlers
// against a State and a channel of their own.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "agent/agent_image.h"

namespace agent {

extern const unsigned char ImageBytes[];
extern const std::size_t ImageSize;

const Header& ImageHeader();

// Maps the image into this process at its address, from a memfd (code readable and executable,
// data private and zeroed) with raw system calls only, and runs its Init with the descriptors
// (which it closes). Init's result, or -errno where the image could not be mapped.
long LoadHere(int stateFd, int channelFd, long flags);

// An address of the image (as the header gives it) where the image is put at `base`.
inline std::uint64_t At(std::uint64_t address, std::uint64_t base) {
    return address - Base + base;
}

// The agent's data area in a process, read and written as the supervisor does: through
// process_vm_readv and process_vm_writev. ReadData looks at each of Bases for the agent's
// data (its magic) and gives the base it found it at.
bool ReadData(pid_t pid, Data& data, std::uint64_t* base = nullptr);
bool SetProgramDisposition(pid_t pid, std::uint64_t base, int index,
                           const KernelSigaction& disposition);

}  // namespace agent
