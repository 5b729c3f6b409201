#include "ui/plot_box.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include "ui/geometry.h"

namespace ui {

PlotBox::PlotBox(QWidget* parent, const QRect& rect) : QFrame(parent), printMetrics_(font()) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setGeometry(rect);
    fore_ = FromQColor(palette().color(QPalette::WindowText));
    back_ = FromQColor(palette().color(QPalette::Window));
    const qreal ratio = devicePixelRatioF();
    image_ = QImage(contentsRect().size() * ratio, QImage::Format_RGB32);
    image_.setDevicePixelRatio(ratio);
    image_.fill(ToQColor(back_));
    toPixels_ = QTransform::fromScale(1.0 / TwipsPerPixel, 1.0 / TwipsPerPixel);
    takeFont();
}

void PlotBox::setScale(QPointF upperLeft, QPointF lowerRight) {
    const QRect pixels = imageRect();
    const double sx = pixels.width() / (lowerRight.x() - upperLeft.x());
    const double sy = pixels.height() / (lowerRight.y() - upperLeft.y());
    // Qt applies the later operation first: a point is shifted to the corner, then scaled.
    toPixels_ = QTransform::fromScale(sx, sy).translate(-upperLeft.x(), -upperLeft.y());
}

QPoint PlotBox::pixelAt(QPointF point) const {
    const QPointF p = toPixels_.map(point);
    return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

QPointF PlotBox::frameAt(QPoint pixel) const {
    return toPixels_.inverted().map(QPointF(pixel) + QPointF(0.5, 0.5));
}

void PlotBox::takeFont() {
    // The toolkit's sans serif was a bitmap font; drawn without smoothing, printed digits come
    // out in the foreground colour itself, as they did there.
    printFont_ = font();
    printFont_.setStyleStrategy(QFont::NoAntialias);
    printMetrics_ = QFontMetrics(printFont_);
    laidOut_.clear();
}

void PlotBox::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange) takeFont();
}

void PlotBox::cls() {
    image_.fill(ToQColor(back_));
    update();
}

QRect PlotBox::DrawLine(QImage& image, QPoint a, QPoint b, const QColor& color) {
    QPainter painter(&image);
    painter.setPen(color);
    painter.drawLine(a, b);
    // The pen reaches half its width to either side of the line and, with its square caps, as
    // far beyond each end; drawn without smoothing, the edge rounds to whole device pixels, one
    // more at most. On a dense screen that is more than a pixel of the image beyond the end
    // pixels: a repaint of only those, plus one, leaves a line's tip on the screen undrawn.
    const qreal ratio = image.devicePixelRatio();
    const qreal reach = (ratio + 1) / ratio;
    return QRectF(QRect(a, b).normalized()).adjusted(-reach, -reach, reach, reach).toAlignedRect();
}

void PlotBox::line(QPointF from, QPointF to, VbColor color) {
    const QRect drawn = DrawLine(image_, pixelAt(from), pixelAt(to), ToQColor(color));
    pen_ = to;
    repaintImageRect(drawn);
}

void PlotBox::line(QPointF from, QPointF to) {
    line(from, to, fore_);
}

QString PlotBox::PrintForm(long long number) {
    const QString digits = QString::number(number);
    return (number < 0 ? digits : QStringLiteral(" ") + digits) + QStringLiteral(" ");
}

void PlotBox::printNumber(long long number) {
    const QString text = PrintForm(number);
    const QFontMetrics& metrics = printMetrics_;
    const QPoint corner = pixelAt(pen_);
    QPainter painter(&image_);
    painter.setFont(printFont_);
    painter.setPen(ToQColor(fore_));
    // A restart prints the same 46 labels again: each text is shaped once and then only drawn.
    auto laidOut = laidOut_.find(text);
    if (laidOut == laidOut_.end()) {
        laidOut = laidOut_.insert(text, QStaticText(text));
        laidOut->setTextFormat(Qt::PlainText);
        laidOut->prepare(QTransform(), printFont_);
    }
    painter.drawStaticText(corner, *laidOut);
    // Like a printer's carriage: back to the left edge, one line down.
    const QTransform toFrame = toPixels_.inverted();
    pen_ = toFrame.map(QPointF(0, corner.y() + metrics.height()));
    repaintImageRect(QRect(corner, QSize(metrics.horizontalAdvance(text), metrics.height()))
                         .adjusted(-1, -1, 1, 1));
}

void PlotBox::repaintImageRect(const QRect& imageRect) {
    // Only the pixels just drawn; the repaint itself waits for the next pump.
    update(imageRect.translated(contentsRect().topLeft()));
}

void PlotBox::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect interior = contentsRect();
    painter.setClipRect(interior);
    const QRect dirty = event->rect().intersected(interior);
    const qreal ratio = image_.devicePixelRatio();
    const QRect source = dirty.translated(-interior.topLeft());
    painter.drawImage(QRectF(dirty), image_,
                      QRectF(QPointF(source.topLeft()) * ratio, QSizeF(source.size()) * ratio));
}

}  // namespace ui
