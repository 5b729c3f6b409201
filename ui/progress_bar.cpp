#include "ui/progress_bar.h"

#include <QAccessible>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

namespace ui {

ProgressBar::ProgressBar(QWidget* parent, const QRect& rect, Qt::Orientation orientation,
                         int minimum, int maximum)
    : QWidget(parent),
      orientation_(orientation),
      minimum_(minimum),
      maximum_(maximum),
      value_(minimum) {
    setGeometry(rect);
}

void ProgressBar::setValue(int value) {
    if (value == value_ || value < minimum_ || value > maximum_) return;
    value_ = value;
    // The whole bar is dirty until it is painted, and the paint reads the value then.
    if (updateAsked_) return;
    updateAsked_ = true;
    update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
    updateAsked_ = false;
    // A screen reader that listens hears of the value shown, at the pace of the paints.
    if (value_ != announced_ && QAccessible::isActive()) {
        announced_ = value_;
        QAccessibleValueChangeEvent changed(this, value_);
        QAccessible::updateAccessibility(&changed);
    }
    // What Qt's bar hands the style, for a bar without text.
    QStyleOptionProgressBar option;
    option.initFrom(this);
    if (orientation_ == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    option.minimum = minimum_;
    option.maximum = maximum_;
    option.progress = value_;
    option.textAlignment = Qt::AlignLeft;
    option.textVisible = false;
    option.invertedAppearance = false;
    option.bottomToTop = false;
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_ProgressBar, option);
}

}  // namespace ui
