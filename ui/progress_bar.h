#pragma once
// A progress bar drawn by the style exactly as Qt's own, with a value that costs little to set:
// Qt's bar works out at every new value whether the bar moves a pixel and then repaints at once,
// which a loop setting the value thousands of times a second pays for every time. This one only
// notes the value and asks for one repaint, which comes at the screen's pace and draws the value
// the bar has then.

#include <QWidget>

namespace ui {

class ProgressBar : public QWidget {
    Q_OBJECT
  public:
    ProgressBar(QWidget* parent, const QRect& rect, Qt::Orientation orientation, int minimum,
                int maximum);

    int value() const { return value_; }
    // A value outside the range is ignored, as Qt's bar does.
    void setValue(int value);

    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    Qt::Orientation orientation() const { return orientation_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Qt::Orientation orientation_;
    int minimum_;
    int maximum_;
    int value_;
    bool updateAsked_ = false;  // the repaint asked for has not run yet
    int announced_ = -1;        // the value a screen reader was last told of
};

}  // namespace ui
