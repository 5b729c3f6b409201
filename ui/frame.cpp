/*
 * Paints two plain decorations, a captioned etched frame and a straight line, placed in their
 * parent's coordinates when constructed and drawn in their own.
 */
#include "ui/frame.h"

#include <QPainter>

#include "ui/caption.h"

namespace ui {

// Takes the caption's colour from the parent's palette once, so parent must not be null.
Frame::Frame(QWidget* parent, const QString& caption, const QRect& rect)
    : Frame(parent, caption, rect, FromQColor(parent->palette().color(QPalette::WindowText))) {}

Frame::Frame(QWidget* parent, const QString& caption, const QRect& rect, VbColor captionColor)
    : QWidget(parent), caption_(caption), color_(ToQColor(captionColor)) {
    setGeometry(rect);
}

void Frame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QString text = ShownCaption(caption_);
    const QFontMetrics fm = fontMetrics();
    const int top = fm.height() / 2;
    // The upper edge runs through the middle of the caption. A one-pixel outline reaches one pixel
    // past its rectangle and the light one is shifted by another, hence the 2: at width 100 they
    // end at columns 98 and 99.
    const QRect box = rect().adjusted(0, top, -2, -2);
    // Etched border: a dark line with a light line just inside and below it.
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(box);
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(box.translated(1, 1));
    if (text.isEmpty()) return;
    const QRect textRect(8, 0, fm.horizontalAdvance(text) + 4, fm.height());
    // Clears the border behind the caption, so it must come after both outlines.
    p.fillRect(textRect, palette().color(QPalette::Window));
    p.setPen(color_);
    p.drawText(textRect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
}

Line::Line(QWidget* parent, QPoint from, QPoint to) : QWidget(parent) {
    const QRect bounds = QRect(from, to).normalized().adjusted(0, 0, 1, 1);
    setGeometry(bounds);
    // Parent coordinates become the widget's own: a line from (10, 5) to (50, 25) is drawn from
    // (0, 0) to (40, 20).
    from_ = from - bounds.topLeft();
    to_ = to - bounds.topLeft();
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Line::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::WindowText), 1));
    p.drawLine(from_, to_);
}

}  // namespace ui
