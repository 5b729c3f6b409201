#pragma once
// A label: a caption ("&&" shows as "&"), fore and back colours, and optionally the size of its
// caption (auto-size). Setting a property to the value it already has costs nothing, and a new
// caption costs little, which keeps the run loops fast: the label's size is fixed (a size that
// cannot change asks no layout pass of its parent), an auto-size label measures each caption
// once, and the paint follows at the screen's pace (ui/frame_clock.h). Move a label with move();
// give it another size with setFixedSize(), since resize() and setGeometry() keep the fixed one.

#include <QHash>
#include <QLabel>
#include <QSize>

#include "ui/colors.h"

namespace ui {

class Label : public QLabel {
    Q_OBJECT
  public:
    Label(QWidget* parent, const QString& caption, const QRect& rect, bool autoSize);

    // The caption as set, with its "&&"s.
    const QString& caption() const { return caption_; }
    void setCaption(const QString& caption);

    VbColor foreColor() const { return fore_; }
    VbColor backColor() const { return back_; }
    void setForeColor(VbColor color);
    void setBackColor(VbColor color);

    bool autoSize() const { return autoSize_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void applyPalette();
    void fitToCaption();

    QString caption_;
    QHash<QString, QSize> fitted_;  // the size of each caption shown so far, auto-size only
    VbColor fore_;
    VbColor back_;
    bool autoSize_;
};

}  // namespace ui
