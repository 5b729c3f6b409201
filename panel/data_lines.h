#pragma once
// The switchable lines: which buttons, indicator and label belong to each line. The layout and
// the load handlers both work from these tables.

#include <cstdint>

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
    {0, 0x01, 1, 2, 9600, 14, 3600},  {1, 0x02, 3, 4, 9120, 13, 3120},
    {2, 0x04, 5, 6, 8640, 12, 2640},  {3, 0x08, 7, 8, 8160, 11, 2160},
    {4, 0x10, 9, 10, 7680, 10, 1680}, {5, 0x20, 11, 12, 7200, 9, 1200},
    {6, 0x40, 13, 14, 6720, 8, 720},  {7, 0x80, 15, 16, 6240, 7, 240},
};

struct ControlLineRow {
    int line;       // Ck; also the index of its indicator Shape2(k)
    int bit;        // 2 to the power k
    int onButton;   // CommandN captioned "ON", in Frame7
    int offButton;  // CommandN captioned "OFF", in Frame7
    int left;       // both buttons' left edge in Frame7, twips (tops 480 and 840)
};

inline constexpr ControlLineRow ControlLines[4] = {
    {0, 1, 28, 29, 120},
    {1, 2, 30, 31, 600},
    {2, 4, 32, 33, 1080},
    {3, 8, 34, 35, 1560},
};

}  // namespace panel
