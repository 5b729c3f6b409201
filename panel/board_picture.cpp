/*
 * Paints a fixed-size picture of a circuit board in code and shows it as a widget. Render does the
 * drawing into an image without touching any widget state, so it can run ahead of time on another
 * thread and reach the widget as a future. The first paint collects that result, and later paints
 * reuse the kept image until the screen's pixel ratio changes. All coordinates are logical pixels
 * on the 272 x 207 board. Later shapes cover earlier ones, so the order of the drawing calls
 * matters.
 */
#include "panel/board_picture.h"

#include <QPainter>
#include <QPainterPath>
#include <exception>
#include <utility>

#include "ui/board_art.h"

namespace panel {
namespace {

using namespace ui::board_art;

// A DIP switch body with its levers' slots where the indicators lie over them.
void DipSwitch(QPainter& p, const QRect& body, const int* leversX, int count, int top) {
    p.setPen(QPen(QColor(120, 10, 20), 1));
    p.setBrush(DipBody);
    p.drawRect(body);
    // Without a pen, drawRect fills exactly the given width and height; an outline would make each
    // slot a pixel larger.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        p.setBrush(QColor(245, 245, 245));
        // Slots are 7 wide but may be spaced 6 apart, as in the 8-way switch: the slot at 127 then
        // covers the last column of the one at 121, whose dark lever spans 122 to 126 and stays
        // whole.
        p.drawRect(leversX[i], top, 7, 17);
        p.setBrush(QColor(60, 60, 60));
        p.drawRect(leversX[i] + 1, top + 10, 5, 6);
    }
}

void Led(QPainter& p, QPoint centre) {
    p.setPen(QPen(QColor(90, 20, 20), 1));
    p.setBrush(QColor(150, 30, 30));
    p.drawEllipse(centre, 6, 6);
    p.setBrush(QColor(220, 60, 60));
    p.drawEllipse(centre, 4, 4);
}

}  // namespace

// Takes over the future. The opaque attribute stops Qt from clearing the background first, so each
// paint must cover the whole widget; Render's filled image without alpha does that.
BoardPicture::BoardPicture(QWidget* parent, std::future<QImage> drawn)
    : QWidget(parent), drawn_(std::move(drawn)) {
    setFixedSize(Size);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BoardPicture::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    // A future is valid until its one get(), so this runs at most once, and never for a
    // default-constructed one. get() waits if the drawing is still under way, and rethrows an
    // exception raised there.
    if (drawn_.valid()) {
        try {
            image_ = drawn_.get();
        } catch (const std::exception&) {
            image_ = QImage();  // drawn here instead
        }
    }
    // Also covers a window moved to a screen with another ratio, and an image prepared for the
    // wrong one.
    if (image_.isNull() || image_.devicePixelRatio() != ratio) image_ = Render(ratio);
    QPainter p(this);
    p.drawImage(0, 0, image_);
}

QImage BoardPicture::Render(qreal devicePixelRatio) {
    QImage image(Size * devicePixelRatio, QImage::Format_RGB32);
    // Set before the painter opens, so that it scales logical coordinates: at ratio 2 the image
    // holds 544 x 414 pixels, yet the code below still draws on 272 x 207.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(QColor(212, 208, 200));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The board, with its mounting holes.
    p.setPen(QPen(PcbEdge, 2));
    p.setBrush(PcbGreen);
    p.drawRoundedRect(QRectF(3, 3, 266, 201), 6, 6);
    p.setPen(QPen(Copper, 1.5));
    // The same colour as the background fill, so the holes look cut through; change both together.
    p.setBrush(QColor(212, 208, 200));
    for (QPoint hole : {QPoint(12, 12), QPoint(260, 12), QPoint(12, 195), QPoint(260, 195)}) {
        p.drawEllipse(hole, 4, 4);
    }

    // The DB-25 plug along the top edge.
    p.setPen(QPen(QColor(150, 150, 155), 1));
    p.setBrush(QColor(185, 185, 190));
    QPainterPath shell;
    shell.addRoundedRect(QRectF(78, 6, 116, 24), 4, 4);
    p.drawPath(shell);
    p.setBrush(QColor(60, 60, 65));
    p.drawRoundedRect(QRectF(88, 11, 96, 14), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(215, 185, 90));
    // 13 contacts above 12, 25 in all, with the lower row shifted by about half the 7.3 pitch.
    for (int i = 0; i < 13; ++i) p.drawEllipse(QPointF(92.5 + i * 7.3, 15), 1.3, 1.3);
    for (int i = 0; i < 12; ++i) p.drawEllipse(QPointF(96 + i * 7.3, 21), 1.3, 1.3);
    Text(p, QRect(78, 30, 116, 10), QStringLiteral("PUERTO PARALELO"), 7);

    // Name, converter and buffer chips, resistor networks.
    Text(p, QRect(14, 22, 60, 14), QStringLiteral("TB-410"), 11, Silk,
         Qt::AlignLeft | Qt::AlignVCenter);
    Text(p, QRect(14, 36, 70, 10), QStringLiteral("Tavrek"), 7, Silk,
         Qt::AlignLeft | Qt::AlignVCenter);
    Chip(p, QRect(120, 62, 52, 16), 10, QStringLiteral("ADC0804"), 7);
    Chip(p, QRect(192, 62, 52, 16), 10, QStringLiteral("74LS245"), 7);
    Chip(p, QRect(28, 62, 36, 16), 7, QStringLiteral("74LS07"), 7);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 2; ++i) {
        p.setBrush(QColor(230, 200, 120));
        p.drawRoundedRect(QRectF(186 + i * 38, 98, 34, 7), 2, 2);
    }
    // Uses the brush left by the loop above.
    p.drawRoundedRect(QRectF(30, 98, 40, 7), 2, 2);
    // Copper tracks from the chips towards the LEDs and switches.
    p.setPen(QPen(Copper, 1));
    for (int i = 0; i < 8; ++i) {
        const int x = 180 + i * 11;
        p.drawLine(x, 108, x, 122);
    }
    for (int i = 0; i < 4; ++i) p.drawLine(36 + i * 11, 108, 36 + i * 11, 122);
    // Each track meets the middle of an 8-way lever slot: 121 + 3 = 124, up to 163 + 3 = 166.
    for (int i = 0; i < 8; ++i) p.drawLine(124 + i * 6, 82, 124 + i * 6, 128);

    // LEDs C0-C3, under the indicators Shape2(0)-(3).
    const int controlLed[4] = {36, 48, 58, 70};
    for (int i = 0; i < 4; ++i) {
        Led(p, QPoint(controlLed[i], 134));
        Text(p, QRect(controlLed[i] - 6, 119, 12, 9), QStringLiteral("C%1").arg(i), 7);
    }
    // The 5-way DIP switch on the status inputs and the 8-way one on the data lines.
    const int fiveWay[5] = {80, 87, 94, 101, 108};
    DipSwitch(p, QRect(76, 131, 42, 27), fiveWay, 5, 136);
    Text(p, QRect(74, 158, 46, 9), QStringLiteral("DIPSW(5)"), 7);
    const int eightWay[8] = {121, 127, 133, 139, 145, 151, 157, 163};
    DipSwitch(p, QRect(118, 131, 54, 27), eightWay, 8, 136);
    Text(p, QRect(118, 158, 54, 9), QStringLiteral("DIPSW(8)"), 7);
    Text(p, QRect(118, 121, 10, 9), QStringLiteral("1"), 7);
    Text(p, QRect(162, 121, 10, 9), QStringLiteral("8"), 7);
    // LEDs D7-D0, D0 rightmost, under the indicators Shape1(7)-(0).
    const int dataLed[8] = {180, 191, 202, 214, 225, 236, 247, 257};
    for (int i = 0; i < 8; ++i) {
        Led(p, QPoint(dataLed[i], 134));
        Text(p, QRect(dataLed[i] - 6, 119, 12, 9), QStringLiteral("D%1").arg(7 - i), 7);
    }

    // The headers along the lower edge.
    Header(p, QRect(26, 174, 50, 8), 5, QStringLiteral("CONTROL"), QRect(22, 182, 58, 9));
    Header(p, QRect(80, 174, 36, 8), 5, QStringLiteral("STATUS"), QRect(76, 182, 44, 9));
    Header(p, QRect(122, 174, 48, 8), 8, QStringLiteral("ENT. DATOS"), QRect(118, 182, 56, 9));
    Header(p, QRect(180, 174, 80, 8), 9, QStringLiteral("SAL. DATOS"), QRect(176, 182, 88, 9));
    return image;
}

}  // namespace panel
