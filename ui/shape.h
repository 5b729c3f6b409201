#pragma once
// An indicator: a filled, opaque shape with a thin solid border in the window-text colour.
// It starts in the window-background colour; the panel paints it lit or unlit.

#include <QWidget>

#include "ui/colors.h"

namespace ui {

class Shape : public QWidget {
    Q_OBJECT
  public:
    enum class Kind { Rectangle, Oval, Circle };

    Shape(QWidget* parent, Kind kind, const QRect& rect);

    Kind kind() const { return kind_; }
    VbColor backColor() const { return back_; }
    // Repaints only when the colour changes; the repaint itself comes at the screen's pace, and
    // further changes before it cost only their colour.
    void setBackColor(VbColor color);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Kind kind_;
    VbColor back_;
    bool updateAsked_ = false;   // the repaint asked for has not run yet
    bool announcedLit_ = false;  // what a screen reader was last told it shows
};

}  // namespace ui
