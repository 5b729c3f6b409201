#pragma once
// The main window's state record. Every member is 0 when the window is created; its Load sets
// some of them.

#include <cstdint>

namespace panel {

// Run flags are 16-bit integers: -1 for true, 0 for false.
using Flag = std::int16_t;
inline constexpr Flag True = -1;
inline constexpr Flag False = 0;

struct PanelState {
    std::int16_t PortBase = 0;     // base address of the selected port
    std::int16_t Motor1Phase = 0;  // coil of motor 1 to energise next, 0-3
    std::int16_t Motor2Phase = 0;  // coil of motor 2 to energise next, 4-7
    std::int32_t StepDelay = 0;    // busy-wait count of one motor step
    Flag MotorRun = False;
    Flag ReadRun = False;
    std::uint8_t DataLatch = 0;     // sum of the bit values of the data lines that are on
    std::int32_t ControlLatch = 0;  // sum of the bit values of the control lines that are on
    std::int32_t TickCount = 0;     // ticks counted by the tick counter
    Flag ThermoRun = False;
};

}  // namespace panel
