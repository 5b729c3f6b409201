#include "ui/shape.h"

#include <QPainter>
#include <algorithm>

#include "ui/accessibility.h"

namespace ui {

Shape::Shape(QWidget* parent, Kind kind, const QRect& rect) : QWidget(parent), kind_(kind) {
    back_ = FromQColor(palette().color(QPalette::Base));  // the window-background colour
    setGeometry(rect);
    setAttribute(Qt::WA_OpaquePaintEvent, kind_ == Kind::Rectangle);
}

void Shape::setBackColor(VbColor color) {
    if (color == back_) return;
    back_ = color;
    // The whole shape is dirty until it is painted, and the paint reads the colour then.
    if (updateAsked_) return;
    updateAsked_ = true;
    update();
}

void Shape::paintEvent(QPaintEvent*) {
    updateAsked_ = false;
    // A screen reader that listens hears of the lit or unlit state shown, at the paints' pace.
    const bool lit = back_ == LitColor;
    if (lit != announcedLit_) {
        announcedLit_ = lit;
        AnnounceIndicator(this);
    }
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::WindowText), 1));
    p.setBrush(ToQColor(back_));
    const QRect r = rect().adjusted(0, 0, -1, -1);
    if (kind_ == Kind::Rectangle) {
        p.drawRect(r);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    if (kind_ == Kind::Circle) {
        const int side = std::min(r.width(), r.height());
        p.drawEllipse(QRect(r.center().x() - side / 2, r.center().y() - side / 2, side, side));
    } else {
        p.drawEllipse(r);
    }
}

}  // namespace ui
