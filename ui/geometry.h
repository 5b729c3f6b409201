#pragma once
// Geometry in twips, 1/1440 inch: 15 twips make one pixel at 96 dots per inch.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <cmath>

namespace ui {

inline constexpr int TwipsPerPixel = 15;

inline int Px(int twips) {
    return static_cast<int>(std::lround(twips / double(TwipsPerPixel)));
}

inline QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

inline QPoint TwipsPoint(int x, int y) {
    return QPoint(Px(x), Px(y));
}
inline QSize TwipsSize(int width, int height) {
    return QSize(Px(width), Px(height));
}

}  // namespace ui
