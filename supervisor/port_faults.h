#pragma once
// The in and out instructions of a traced thread, carried out on the simulated board. The
// kernel has granted the thread no port, so each such instruction faults (SIGSEGV with
// SI_KERNEL) and the thread stops for its tracer; this carries out the instruction as the
// processor would have with the grant the thread asked for, and moves the thread past it.
//
// Every form that agent/port_instruction.h decodes: in and out of 8, 16 and 32 bits through
// DX or an immediate port, and the string forms ins and outs with or without rep, in either
// direction. A 16- or 32-bit access reaches the consecutive addresses from the port, low byte
// first, as a PC's bus splits it for 8-bit registers.

#include <sys/types.h>

#include "port/backend.h"
#include "supervisor/tracees.h"

namespace supervisor {

// Carries out the instruction at which the stopped thread faulted. False (the thread is left
// as it was) for a fault that is not a permitted in or out instruction: the signal is the
// program's then.
bool CarryOutPortFault(pid_t tid, const Tracees& tracees, port::Backend& bus);

}  // namespace supervisor
