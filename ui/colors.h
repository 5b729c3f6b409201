#pragma once
// Colours are &H00BBGGRR values in the panel's code; this is the one place they become Qt's.

#include <QColor>
#include <cstdint>

namespace ui {

using VbColor = std::uint32_t;

inline constexpr VbColor LitColor = 0x000000FF;    // red
inline constexpr VbColor UnlitColor = 0x00FFFFFF;  // white
inline constexpr VbColor Black = 0x00000000;

inline QColor ToQColor(VbColor bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

inline VbColor FromQColor(const QColor& c) {
    return static_cast<VbColor>(c.red()) | (static_cast<VbColor>(c.green()) << 8) |
           (static_cast<VbColor>(c.blue()) << 16);
}

}  // namespace ui
