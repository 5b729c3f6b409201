#pragma once
// A label: a caption ("&&" shows as "&"), fore and back colours, and optionally the size of its
// caption (auto-size). Setting a property to the value it already has costs nothing, which keeps
// the run loops fast.

#include <QLabel>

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
    VbColor fore_;
    VbColor back_;
    bool autoSize_;
};

}  // namespace ui
