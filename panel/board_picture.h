#pragma once
// Our drawing of the TB-410 trainer board, 272 x 207 pixels: the control LEDs C0-C3, the 5-way
// and 8-way DIP switches, the data LEDs D7-D0 and the headers along the lower edge, placed where
// the panel's indicators lie over them.

#include <QImage>
#include <QWidget>

namespace panel {

class BoardPicture : public QWidget {
    Q_OBJECT
  public:
    static inline const QSize Size{272, 207};

    explicit BoardPicture(QWidget* parent);

    // The drawing itself, made once when the picture is created; paint events copy it.
    static QImage Render();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
};

}  // namespace panel
