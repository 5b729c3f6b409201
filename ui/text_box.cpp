#include "ui/text_box.h"

namespace ui {

MultiLineTextBox::MultiLineTextBox(QWidget* parent, const QRect& rect) : QPlainTextEdit(parent) {
    setGeometry(rect);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void MultiLineTextBox::setText(const QString& text) {
    text_ = text;
    // The editor keeps lines, not line ends: each CR LF becomes one break.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(shown);
}

}  // namespace ui
