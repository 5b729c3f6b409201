#pragma once
// Our drawing of the TB-410 trainer board, 272 x 207 pixels: the control LEDs C0-C3, the 5-way
// and 8-way DIP switches, the data LEDs D7-D0 and the headers along the lower edge, placed where
// the panel's indicators lie over them. It is drawn at the screen's resolution, so it stays sharp
// at any device pixel ratio.

#include <QImage>
#include <QWidget>
#include <future>

namespace panel {

class BoardPicture : public QWidget {
    Q_OBJECT
  public:
    static inline const QSize Size{272, 207};

    // drawn: the drawing under way on another thread (Render at the window's device pixel
    // ratio), which the first paint takes; without it the first paint draws it.
    explicit BoardPicture(QWidget* parent, std::future<QImage> drawn = {});

    // The drawing itself at a device pixel ratio (2 on a screen of twice the density), also used
    // to write the picture to a file.
    static QImage Render(qreal devicePixelRatio = 1.0);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::future<QImage> drawn_;
    QImage image_;
};

}  // namespace panel
