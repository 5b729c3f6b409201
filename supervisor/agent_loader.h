#pragma once
// The agent's image (agent/agent_image.h) as trainer-board-run carries it, and its load
// into the calling process, for the tests and the benchmarks that run the agent's handlers
// against a State and a channel of their own.

#include <sys/types.h>

#include <cstddef>

#include "agent/agent_image.h"

namespace agent {

extern const unsigned char ImageBytes[];
extern const std::size_t ImageSize;

const Header& ImageHeader();

// Maps the image into this process at its address, from a memfd (code readable and executable,
// data private and zeroed) with raw system calls only, and runs its Init with the descriptors
// (which it closes). Init's result, or -errno where the image could not be mapped.
long LoadHere(int stateFd, int channelFd, long flags);

// The agent's data area in a process, read and written as the supervisor does: through
// process_vm_readv and process_vm_writev.
bool ReadData(pid_t pid, Data& data);
bool SetProgramDisposition(pid_t pid, int index, const KernelSigaction& disposition);

}  // namespace agent
