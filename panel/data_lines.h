#pragma once
// The switchable lines: which buttons, indicator and label belong to each line. The layout and
// the load handlers both work from these tables.

#include <cstdint>

#include "panel/commands.h"

namespace panel {

struct DataLineRow {
    int line;          // Dn; also the index of its indicator Shape1(n)
    std::uint8_t bit;  // 2 to the power n
    int onButton;      // CommandN captioned "ON"
    int offButton;     // CommandN captioned "OFF"
    int left;          // both buttons' left edge on the window, twips (tops 4440 and 4680)
    int label;         // LabelN naming the line, in Frame1
    int labelLeft;     // its left edge in Frame1, twips (top 960)
};

inline constexpr DataLineRow DataLines[8] = {
    {0, 0x01, cmd::DataLineOn(0), cmd::DataLineOff(0), 9600, 14, 3600},
    {1, 0x02, cmd::DataLineOn(1), cmd::DataLineOff(1), 9120, 13, 3120},
    {2, 0x04, cmd::DataLineOn(2), cmd::DataLineOff(2), 8640, 12, 2640},
    {3, 0x08, cmd::DataLineOn(3), cmd::DataLineOff(3), 8160, 11, 2160},
    {4, 0x10, cmd::DataLineOn(4), cmd::DataLineOff(4), 7680, 10, 1680},
    {5, 0x20, cmd::DataLineOn(5), cmd::DataLineOff(5), 7200, 9, 1200},
    {6, 0x40, cmd::DataLineOn(6), cmd::DataLineOff(6), 6720, 8, 720},
    {7, 0x80, cmd::DataLineOn(7), cmd::DataLineOff(7), 6240, 7, 240},
};

struct ControlLineRow {
    int line;       // Ck; also the index of its indicator Shape2(k)
    int bit;        // 2 to the power k
    int onButton;   // CommandN captioned "ON", in Frame7
    int offButton;  // CommandN captioned "OFF", in Frame7
    int left;       // both buttons' left edge in Frame7, twips (tops 480 and 840)
};

inline constexpr ControlLineRow ControlLines[4] = {
    {0, 1, cmd::ControlLineOn(0), cmd::ControlLineOff(0), 120},
    {1, 2, cmd::ControlLineOn(1), cmd::ControlLineOff(1), 600},
    {2, 4, cmd::ControlLineOn(2), cmd::ControlLineOff(2), 1080},
    {3, 8, cmd::ControlLineOn(3), cmd::ControlLineOff(3), 1560},
};

}  // namespace panel
