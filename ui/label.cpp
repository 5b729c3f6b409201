#include "ui/label.h"

#include <QEvent>

#include "ui/caption.h"

namespace ui {

Label::Label(QWidget* parent, const QString& caption, const QRect& rect, bool autoSize)
    : QLabel(parent), caption_(caption), autoSize_(autoSize) {
    fore_ = FromQColor(palette().color(QPalette::WindowText));
    back_ = FromQColor(palette().color(QPalette::Window));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMargin(0);
    setAutoFillBackground(true);
    setGeometry(rect);
    setText(ShownCaption(caption_));
    fitToCaption();
}

void Label::setCaption(const QString& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    setText(ShownCaption(caption_));
    fitToCaption();
}

void Label::setForeColor(VbColor color) {
    if (color == fore_) return;
    fore_ = color;
    applyPalette();
}

void Label::setBackColor(VbColor color) {
    if (color == back_) return;
    back_ = color;
    applyPalette();
}

void Label::applyPalette() {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, ToQColor(fore_));
    p.setColor(QPalette::Window, ToQColor(back_));
    setPalette(p);
}

void Label::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) fitToCaption();
}

void Label::fitToCaption() {
    if (!autoSize_) return;
    // An auto-size label grows and shrinks with its caption, its left and top corner fixed.
    const QSize fitted = fontMetrics().size(Qt::TextSingleLine, text());
    resize(fitted.width() + 1, fitted.height());
}

}  // namespace ui
