#pragma once
// Colours are &H00BBGGRR values in the panel's code; this is the one place they become Qt's.

#include <QColor>
#include <cstdint>

namespace ui {

using VbColor = std::uint32_t;

// The named colours of the panel's code; every window takes its colours from here.
inline constexpr VbColor Black = 0x00000000;
inline constexpr VbColor White = 0x00FFFFFF;
inline constexpr VbColor Red = 0x000000FF;
inline constexpr VbColor Blue = 0x00FF0000;
inline constexpr VbColor AxisBlue = 0x00FF320A;  // red 10, green 50, blue 255: the grapher's axis

inline constexpr VbColor LitColor = Red;  // an indicator that is on
inline constexpr VbColor UnlitColor = White;

inline QColor ToQColor(VbColor bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

inline VbColor FromQColor(const QColor& c) {
    return static_cast<VbColor>(c.red()) | (static_cast<VbColor>(c.green()) << 8) |
           (static_cast<VbColor>(c.blue()) << 16);
}

}  // namespace ui
