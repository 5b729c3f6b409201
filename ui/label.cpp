/*
 * Shows a caption in a label whose size changes only by setFixedSize(). Caption and colour setters
 * return early on an equal value; otherwise they pass the change to QLabel's text or palette. A
 * new caption or font also leads to fitToCaption(), which takes the size from a cache keyed by the
 * shown text.
 */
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
    setFixedSize(rect.size());
    // Set directly, since caption_ already holds this caption and setCaption() would return early.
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
    // The kept sizes were measured in the old font, so they go before the label is fitted again.
    if (event->type() == QEvent::FontChange) {
        fitted_.clear();
        fitToCaption();
    }
}

void Label::fitToCaption() {
    if (!autoSize_) return;
    // An auto-size label grows and shrinks with its caption, its left and top corner fixed.
    // A loop shows the same few captions over and over: each is laid out once.
    constexpr qsizetype MostCaptionsKept = 1024;
    auto fitted = fitted_.constFind(text());
    if (fitted == fitted_.constEnd()) {
        // Cleared before the insertion, so the iterator used below stays valid.
        if (fitted_.size() >= MostCaptionsKept) fitted_.clear();
        // One pixel wider than measured: a text 40 pixels wide gets a label of 41.
        const QSize size = fontMetrics().size(Qt::TextSingleLine, text());
        fitted = fitted_.insert(text(), QSize(size.width() + 1, size.height()));
    }
    if (size() != *fitted) setFixedSize(*fitted);
}

}  // namespace ui
