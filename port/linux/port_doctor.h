#pragma once
// trainer-panel --diagnose: what this machine offers the ppdev and direct backends, found
// without starting the panel. For each parallel port the kernel knows: its address, modes, IRQ
// and DMA, the LPT it would serve, whether this user can open and claim its /dev/parportN
// (claimed and released at once: the driver's claim writes the control register), and who
// holds it if it is busy; then whether direct I/O is possible, and whether the ppdev backend
// starts with the mappings given. One line per finding, each problem with the command that
// fixes it.

#include <string>
#include <vector>

#include "port/linux/linux_io.h"
#include "port/linux/parport_list.h"

namespace port {

struct Diagnosis {
    std::vector<std::string> lines;  // "ok: ...", "note: ...", "problem: ..."
    bool canStart = false;           // trainer-panel --port=ppdev (with the mappings) starts
};

Diagnosis DiagnosePorts(LinuxIo& io, const std::vector<PpdevMapping>& byHand);

}  // namespace port
