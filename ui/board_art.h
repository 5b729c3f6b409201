#pragma once
// Drawing parts shared by the pictures of the trainer board: the panel's board picture and the
// simulated board's window. Pixel coordinates, drawn with the caller's painter.

#include <QColor>
#include <QPainter>
#include <QRect>
#include <QString>

namespace ui::board_art {

inline const QColor PcbGreen(18, 102, 62);
inline const QColor PcbEdge(10, 70, 40);
inline const QColor Silk(235, 240, 230);
inline const QColor Copper(200, 160, 70);
inline const QColor ChipBody(35, 35, 38);
inline const QColor DipBody(200, 30, 40);

// Silk-screen text in a box, in the panel's sans serif at a pixel size.
void Text(QPainter& p, const QRect& box, const QString& text, int px, const QColor& colour = Silk,
          int flags = Qt::AlignCenter, bool bold = false);

// A DIP chip seen from above: pins along both long sides, a notch, its name on the body.
void Chip(QPainter& p, const QRect& body, int pinsPerSide, const QString& name, int px,
          const QColor& label = Silk);

// A pin header: a black strip with gold pins, and its name in the label box.
void Header(QPainter& p, const QRect& body, int pins, const QString& name, const QRect& label);

}  // namespace ui::board_art
