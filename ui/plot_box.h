#pragma once
// A picture box that keeps everything drawn on it in a persistent image: the drawing survives
// the window being covered, hidden and shown again, and only a clear or the box's destruction
// wipes it. Drawing uses a coordinate frame of the box's own, named by the corners of its
// drawing surface; points are mapped to pixels here and drawn in pixels, so the pen stays one
// pixel wide and text stays upright whatever the frame.

#include <QFontMetrics>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QStaticText>
#include <QTransform>

#include "ui/colors.h"

namespace ui {

class PlotBox : public QFrame {
    Q_OBJECT
  public:
    // A box with a sunken 2-pixel border; the drawing surface is its interior. Until a frame is
    // set, coordinates are twips from the interior's upper-left corner.
    PlotBox(QWidget* parent, const QRect& rect);

    // Sets the coordinate frame: the interior's upper-left corner is `upperLeft`, its lower-right
    // corner is `lowerRight`. An axis grows towards whichever corner holds its larger value.
    void setScale(QPointF upperLeft, QPointF lowerRight);

    // Wipes the whole surface, persistent image included, to the background colour.
    void cls();

    // A straight line from `from` to `to`, both end points drawn, in a colour or in the
    // foreground colour. The pen then stands at `to`.
    void line(QPointF from, QPointF to, VbColor color);
    void line(QPointF from, QPointF to);

    // Prints a number at the pen, the pen marking the text's upper-left corner, in the box's
    // font and foreground colour. The pen then moves to the start of the next line.
    void printNumber(long long number);

    // Draws a straight line between two pixels of an image, both end pixels included, with a
    // pen one pixel wide (at the image's device pixel ratio, that many device pixels), and
    // returns the pixels of the image (its own, unscaled) that the line may have changed.
    static QRect DrawLine(QImage& image, QPoint a, QPoint b, const QColor& color);

    // How a printed number reads: a blank (or the minus sign) before the digits, a blank after.
    static QString PrintForm(long long number);

    QPointF pen() const { return pen_; }
    VbColor foreColor() const { return fore_; }
    VbColor backColor() const { return back_; }

    // The persistent image of the interior, at the screen's device pixel ratio (one pixel per
    // pixel of the interior at a ratio of 1), so the drawing stays sharp on a dense screen.
    const QImage& image() const { return image_; }
    // The interior in its own pixels (the coordinate frame's), whatever the device pixel ratio.
    QRect imageRect() const { return QRect(QPoint(0, 0), contentsRect().size()); }

    // The pixel of the image that a point of the coordinate frame falls in.
    QPoint pixelAt(QPointF point) const;

    // The point of the coordinate frame at the centre of a pixel of the image.
    QPointF frameAt(QPoint pixel) const;

    // The font printed text is drawn in.
    const QFont& printFont() const { return printFont_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void repaintImageRect(const QRect& imageRect);
    void takeFont();

    QImage image_;
    QTransform toPixels_;
    QPointF pen_;
    VbColor fore_;
    VbColor back_;
    QFont printFont_;
    QFontMetrics printMetrics_;
    QHash<QString, QStaticText> laidOut_;  // printed texts, shaped once
};

}  // namespace ui
