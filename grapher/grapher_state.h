#pragma once
// The grapher window's state record. It belongs to the window and lives as long as it does.

#include <cstdint>

#include "port/registers.h"

namespace grapher {

struct GrapherState {
    port::Address GraphPort = 0;  // base of every port access; Load sets 888, nothing else
    std::int16_t PlotX = 0;       // x of the trace's current point, 0 to 200
    std::int16_t PrevSample = 0;  // height where the next trace segment starts, 0 to 255
    port::Byte Sample = 0;        // the byte read by the latest tick
};

}  // namespace grapher
