#pragma once
// A frame: an etched rectangle with a caption in its own colour. Children are placed relative
// to the frame's upper-left corner, caption band included.

#include <QWidget>

#include "ui/colors.h"

namespace ui {

class Frame : public QWidget {
    Q_OBJECT
  public:
    Frame(QWidget* parent, const QString& caption, const QRect& rect);
    Frame(QWidget* parent, const QString& caption, const QRect& rect, VbColor captionColor);

    const QString& caption() const { return caption_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString caption_;
    QColor color_;
};

// A straight line drawn in the window-text colour, from one point to another of its parent.
class Line : public QWidget {
    Q_OBJECT
  public:
    Line(QWidget* parent, QPoint from, QPoint to);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPoint from_;
    QPoint to_;
};

}  // namespace ui
