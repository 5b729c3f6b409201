#pragma once
// A multi-line text box. Its text is kept exactly as set, CR LF line ends included, and shown
// with a line break at each CR LF; how long lines and runs of blanks break at the box's width
// is Qt's word wrap.

#include <QPlainTextEdit>

namespace ui {

class MultiLineTextBox : public QPlainTextEdit {
    Q_OBJECT
  public:
    MultiLineTextBox(QWidget* parent, const QRect& rect);

    const QString& text() const { return text_; }
    void setText(const QString& text);

  private:
    QString text_;
};

}  // namespace ui
