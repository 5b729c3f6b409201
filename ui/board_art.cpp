/*
 * Draws board parts straight onto the caller's painter, body and pins first and the name last
 * through Text, so that the name lies on top; the pen, brush and font set here stay set
 * afterwards.
 */
#include "ui/board_art.h"

#include "ui/fonts.h"

namespace ui::board_art {

void Text(QPainter& p, const QRect& box, const QString& text, int px, const QColor& colour,
          int flags, bool bold) {
    p.setFont(PixelFont(px, bold));
    p.setPen(colour);
    p.drawText(box, flags, text);
}

void Chip(QPainter& p, const QRect& body, int pinsPerSide, const QString& name, int px,
          const QColor& label) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(190, 190, 195));
    // Pins sit in the middle of equal slots: a 70-pixel body with 7 pins has a step of 10 and pins
    // starting 4, 14, 24... pixels from its left.
    const double step = double(body.width()) / pinsPerSide;
    for (int i = 0; i < pinsPerSide; ++i) {
        const int x = body.left() + int(step * i + step / 2) - 1;
        p.drawRect(x, body.top() - 3, 3, 3);
        // QRect's bottom() is the last row inside, so the lower pins start one row further down.
        p.drawRect(x, body.bottom() + 1, 3, 3);
    }
    p.setBrush(ChipBody);
    p.drawRoundedRect(body, 1.5, 1.5);
    p.setBrush(QColor(70, 70, 75));
    p.drawEllipse(QPoint(body.left() + 4, body.center().y()), 2, 2);
    Text(p, body, name, px, label);
}

void Header(QPainter& p, const QRect& body, int pins, const QString& name, const QRect& label) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(25, 25, 25));
    p.drawRect(body);
    p.setBrush(QColor(215, 185, 90));
    const double step = double(body.width()) / pins;
    for (int i = 0; i < pins; ++i) {
        p.drawRect(body.left() + int(step * i + step / 2) - 1, body.top() + 2, 3, 3);
    }
    Text(p, label, name, 7);
}

}  // namespace ui::board_art
