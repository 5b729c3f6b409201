#include "board_window/board_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTransform>
#include <cmath>
#include <numbers>

#include "port/registers.h"
#include "ui/board_art.h"
#include "ui/language.h"

namespace board {
namespace {

using namespace geometry;
using namespace ui::board_art;

const QColor LitCoil(255, 150, 30);
const QColor UnlitCoil(90, 90, 95);

// An LED, lit with its glow or unlit, drawn once into an image: antialiased circles cost a few
// microseconds each, and a look can change all twelve LEDs.
const QImage& LedImage(bool lit, qreal ratio) {
    static const auto draw = [](bool on, qreal dpr) {
        constexpr int Half = LedRadius + 5;
        QImage image(QSize(2 * Half, 2 * Half) * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QPoint centre(Half, Half);
        if (on) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 80, 60, 90));
            p.drawEllipse(centre, LedRadius + 4, LedRadius + 4);
        }
        p.setPen(QPen(QColor(60, 15, 15), 1));
        p.setBrush(BoardView::LedColor(on));
        p.drawEllipse(centre, LedRadius, LedRadius);
        return image;
    };
    static QImage images[2];
    QImage& image = images[lit ? 1 : 0];
    if (image.isNull() || image.devicePixelRatio() != ratio) image = draw(lit, ratio);
    return image;
}

void Led(QPainter& p, QPoint centre, bool lit) {
    // At the pixels the LED covers on the screen: the device's ratio times the view's scale.
    const QImage& image = LedImage(lit, p.device()->devicePixelRatioF() * p.transform().m11());
    const QSizeF size = image.deviceIndependentSize();
    p.drawImage(QPointF(centre) - QPointF(size.width() / 2, size.height() / 2), image);
}

constexpr int RotorRadius = 30;

QPoint MotorCentre(int motor) {
    return {Motors.left() + 50 + motor * 100, Motors.top() + 94};
}

// A motor's stator, behind its coils and rotor.
void Stator(QPainter& p, QPoint centre) {
    p.setPen(QPen(QColor(70, 70, 75), 1));
    p.setBrush(QColor(200, 200, 205));
    p.drawEllipse(centre, RotorRadius + 12, RotorRadius + 12);
}

// The four coils, coil 1 at the top and the others clockwise, each marked with its data line,
// and the rotor with its pointer at the rotor's position.
void CoilsAndRotor(QPainter& p, QPoint centre, const sim::StepperRotor& rotor, int firstLine) {
    for (int k = 0; k < 4; ++k) {
        const bool on = (rotor.Coils() >> k) & 1u;
        const double a = k * std::numbers::pi / 2;
        const QPoint at = centre + QPoint(int(std::lround(std::sin(a) * (RotorRadius + 2))),
                                          int(std::lround(-std::cos(a) * (RotorRadius + 2))));
        const QRect coil(at.x() - 10, at.y() - 8, 20, 16);
        p.setPen(QPen(QColor(40, 40, 40), 1));
        p.setBrush(on ? LitCoil : UnlitCoil);
        p.drawRect(coil);
        Text(p, coil, QStringLiteral("D%1").arg(firstLine + k), 8, on ? Qt::black : Silk);
    }
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(150, 150, 160));
    p.drawEllipse(centre, RotorRadius - 12, RotorRadius - 12);
    const double a = rotor.Position() * std::numbers::pi / 4;
    const QPointF tip(centre.x() + std::sin(a) * (RotorRadius - 14),
                      centre.y() - std::cos(a) * (RotorRadius - 14));
    p.setPen(QPen(QColor(180, 20, 20), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(centre), tip);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    p.drawEllipse(centre, 3, 3);
}

const QRect ConverterChip(150, 52, 76, 16);
const QRect MarkerRect(190, 8, 176, 20);

// The parts of the drawing that change, each repainted by itself.
const int Glow = LedRadius + 5;
const QRect MarkerArea = MarkerRect.adjusted(-1, -1, 1, 1);
const QRect ConverterArea(ConverterChip.left(), ConverterChip.top(), ConverterChip.width(), 34);
const QRect ControlLedsArea(ControlLedX - Glow, LedRow - Glow, 3 * LedPitch + 2 * Glow, 2 * Glow);
const QRect DataLedsArea(DataLedX - Glow, LedRow - Glow, 7 * LedPitch + 2 * Glow, 2 * Glow);
QRect MotorArea(int motor) {
    return {MotorCentre(motor).x() - 50, Motors.top() + 40, 100, 150};
}
const QRect DipBodyRect(DipLeverX - 4, DipLeverTop - 6, 8 * DipPitch + 4, DipLever.height() + 12);

const char* TurnName(sim::StepperRotor::Turn turn) {
    switch (turn) {
        case sim::StepperRotor::Turn::Clockwise:
            return QT_TRANSLATE_NOOP("ui", "Derecha");
        case sim::StepperRotor::Turn::CounterClockwise:
            return QT_TRANSLATE_NOOP("ui", "Izquierda");
        case sim::StepperRotor::Turn::None:
            break;
    }
    return "";
}

}  // namespace

BoardView::BoardView(QWidget* parent)
    : QWidget(parent),
      statusLevers_(DipLevers::StatusSwitch(this, [this](int s) { FlipStatus(s); })),
      levers_(this, [this](int s) { Flip(s); }) {
    setFixedSize(ViewSize);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(ui::Tr("Tarjeta TB-410"));
    // A screen reader finds the LEDs, the switches and the motors as they are drawn, left to
    // right (readInScreenOrder_).
    const QSize led(2 * LedRadius, 2 * LedRadius);
    for (int k = 0; k < 4; ++k) {
        controlLeds_[static_cast<std::size_t>(k)] =
            new ui::Spot(this, QRect(ControlLed(k) - QPoint(LedRadius, LedRadius), led),
                         ui::Tr("LED C%1 de la tarjeta").arg(k),
                         ui::Tr("Nivel de la línea de control C%1 en la patilla").arg(k));
    }
    for (int n = 7; n >= 0; --n) {
        dataLeds_[static_cast<std::size_t>(n)] =
            new ui::Spot(this, QRect(DataLed(n) - QPoint(LedRadius, LedRadius), led),
                         ui::Tr("LED D%1 de la tarjeta").arg(n),
                         ui::Tr("Nivel de la línea de datos D%1 en la patilla").arg(n));
    }
    for (int m = 0; m < 2; ++m) {
        motors_[static_cast<std::size_t>(m)] =
            new ui::Spot(this, MotorArea(m), ui::Tr("Motor %1").arg(m + 1),
                         ui::Tr("Posición del rotor, pasos dados y último giro"));
    }
    SaySpots();
}

void BoardView::SaySpots() {
    const auto said = [](bool lit) { return lit ? ui::Tr("encendido") : ui::Tr("apagado"); };
    for (int k = 0; k < 4; ++k)
        controlLeds_[static_cast<std::size_t>(k)]->SetText(said((shown_.controlLines >> k) & 1u));
    for (int n = 0; n < 8; ++n)
        dataLeds_[static_cast<std::size_t>(n)]->SetText(said((shown_.dataLines >> n) & 1u));
    for (int m = 0; m < 2; ++m) {
        const sim::StepperRotor& rotor = shown_.motors[static_cast<std::size_t>(m)];
        QString text =
            ui::Tr("posición %1 de 8, Pasos: %2").arg(rotor.Position() + 1).arg(rotor.Steps());
        if (rotor.LastTurn() != sim::StepperRotor::Turn::None)
            text += QStringLiteral(", ") + ui::Tr(TurnName(rotor.LastTurn()));
        motors_[static_cast<std::size_t>(m)]->SetText(text);
    }
}

void BoardView::Flip(int switchNumber) {
    const port::Byte flipped = static_cast<port::Byte>(shown_.dip ^ (1u << (8 - switchNumber)));
    if (flipped_) flipped_(flipped);
}

void BoardView::FlipStatus(int switchNumber) {
    const port::Byte flipped =
        static_cast<port::Byte>(shown_.statusSwitch ^ (1u << (5 - switchNumber)));
    if (statusFlipped_) statusFlipped_(flipped);
}

QColor BoardView::LedColor(bool lit) {
    return lit ? QColor(255, 30, 30) : QColor(105, 30, 30);
}

// Repaints only the parts whose state changed: while the converter drives the inputs, its
// output and the data LEDs change at every look, and the rest of the drawing need not follow.
void BoardView::SetShown(const BoardShown& shown) {
    if (shown == shown_) return;
    levers_.Show(shown.dip);
    statusLevers_.Show(shown.statusSwitch);
    QRegion dirty;
    const auto changed = [&](bool differs, const QRect& area) {
        if (differs) dirty += area;
    };
    changed(shown.portIndex != shown_.portIndex ||
                shown.dataLinesAreInputs != shown_.dataLinesAreInputs,
            MarkerArea);
    changed(shown.converterDrives != shown_.converterDrives ||
                shown.converterOutput != shown_.converterOutput,
            ConverterArea);
    changed(shown.controlLines != shown_.controlLines, ControlLedsArea);
    changed(shown.dataLines != shown_.dataLines, DataLedsArea);
    changed(shown.dip != shown_.dip, DipBodyRect);
    changed(shown.statusSwitch != shown_.statusSwitch, StatusBody);
    for (int m = 0; m < 2; ++m) {
        const std::size_t i = static_cast<std::size_t>(m);
        changed(!(shown.motors[i] == shown_.motors[i]), MotorArea(m));
    }
    shown_ = shown;
    SaySpots();
    if (scale_ == 1.0) {
        update(dirty);
    } else {
        update(QTransform::fromScale(scale_, scale_)
                   .mapRect(dirty.boundingRect())
                   .adjusted(-1, -1, 1, 1));
    }
}

void BoardView::SetScale(qreal scale) {
    if (scale == scale_) return;
    // Every child (the levers' and the spots' stand-ins) keeps its place in the drawing.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->property("boardPlace").isValid())
            child->setProperty("boardPlace", child->geometry());
        const QRect place = child->property("boardPlace").toRect();
        child->setGeometry(QTransform::fromScale(scale, scale).mapRect(QRectF(place)).toRect());
    }
    scale_ = scale;
    setFixedSize(ScaledSize(scale));
    background_ = QImage();
    update();
}

QSize BoardView::ScaledSize(qreal scale) {
    return QSize(qRound(ViewSize.width() * scale), qRound(ViewSize.height() * scale));
}

void BoardView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = (event->position() / scale_).toPoint();  // in the drawing's pixels
    for (int s = 1; s <= 8; ++s) {
        if (DipLeverRect(s).adjusted(-2, -2, 2, 2).contains(at)) {
            Flip(s);
            return;
        }
    }
    // The 5-way switch's levers lie 7 pixels apart: each takes a click up to one pixel beside it.
    for (int s = 1; s <= 5; ++s) {
        if (StatusLeverRect(s).adjusted(-1, -3, 1, 3).contains(at)) {
            FlipStatus(s);
            return;
        }
    }
}

void BoardView::paintEvent(QPaintEvent* event) {
    // Drawn in the drawing's own pixels, scaled; the background is rendered at the screen's
    // pixels (device ratio times the scale), so it stays sharp at any size.
    const qreal ratio = devicePixelRatioF() * scale_;
    if (background_.isNull() || backgroundRatio_ != ratio) {
        background_ = RenderBackground(ratio);
        backgroundRatio_ = ratio;
    }
    QPainter p(this);
    if (scale_ == 1.0) {
        const QRect r = event->rect();
        p.drawImage(r, background_, QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio));
        p.setRenderHint(QPainter::Antialiasing);
        DrawState(p, event->region());
        return;
    }
    p.scale(scale_, scale_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r(QPointF(0, 0), QSizeF(ViewSize));
    p.drawImage(r, background_, QRectF(QPointF(0, 0), QSizeF(ViewSize) * ratio));
    p.setRenderHint(QPainter::Antialiasing);
    DrawState(p, QRegion(QRect(QPoint(0, 0), ViewSize)));
}

// Everything that never changes, drawn once.
QImage BoardView::RenderBackground(qreal ratio) const {
    // In the screen's pixels, the drawing scaled onto them by the painter: an image whose device
    // ratio is below 1 (the board drawn smaller) is painted by Qt at one pixel a unit, which drew
    // the board full size and cut it at the window's edge, beside its lights drawn smaller.
    QImage image(ViewSize * ratio, QImage::Format_RGB32);
    image.fill(palette().color(QPalette::Window));
    QPainter p(&image);
    p.scale(ratio, ratio);
    p.setRenderHint(QPainter::Antialiasing);

    p.setPen(QPen(PcbEdge, 2));
    p.setBrush(PcbGreen);
    p.drawRoundedRect(QRectF(Pcb), 6, 6);
    p.setPen(QPen(Copper, 1.5));
    p.setBrush(palette().color(QPalette::Window));
    for (QPoint hole : {QPoint(11, 11), QPoint(373, 11), QPoint(11, 185), QPoint(373, 185)})
        p.drawEllipse(hole, 4, 4);
    Text(p, QRect(20, 8, 60, 16), QStringLiteral("TB-410"), 13, Silk,
         Qt::AlignLeft | Qt::AlignVCenter, true);
    Text(p, QRect(20, 24, 80, 10), QStringLiteral("Tavrek"), 8, Silk,
         Qt::AlignLeft | Qt::AlignVCenter);

    Chip(p, QRect(20, 52, 56, 16), 7, QStringLiteral("74LS07"), 8);
    Chip(p, ConverterChip, 10, QStringLiteral("ADC0804"), 8);
    Chip(p, QRect(280, 52, 76, 16), 10, QStringLiteral("74LS245"), 8);
    p.setPen(QPen(Copper, 1));
    for (int k = 0; k < 4; ++k) p.drawLine(ControlLed(k).x(), 74, ControlLed(k).x(), 96);
    for (int n = 0; n < 8; ++n) p.drawLine(DataLed(n).x(), 74, DataLed(n).x(), 96);
    for (int k = 0; k < 4; ++k)
        Text(p, QRect(ControlLed(k).x() - 8, LedRow - 24, 16, 10), QStringLiteral("C%1").arg(k), 8);
    for (int n = 0; n < 8; ++n)
        Text(p, QRect(DataLed(n).x() - 8, LedRow - 24, 16, 10), QStringLiteral("D%1").arg(n), 8);

    // The 5-way DIP switch on the status inputs; its levers are drawn with the state.
    p.setPen(QPen(QColor(120, 10, 20), 1));
    p.setBrush(DipBody);
    p.drawRect(StatusBody);
    Text(p, QRect(76, 142, 48, 10), QStringLiteral("DIPSW(5)"), 7);

    // The 8-way DIP switch's body, numbered 1 to 8 from the left.
    p.setPen(QPen(QColor(120, 10, 20), 1));
    p.setBrush(DipBody);
    p.drawRect(DipBodyRect);
    Text(p, QRect(DipBodyRect.left(), DipBodyRect.top() - 11, 20, 10), QStringLiteral("ON"), 8);
    for (int s = 1; s <= 8; ++s) {
        const QRect lever = DipLeverRect(s);
        Text(p, QRect(lever.left() - 2, DipBodyRect.bottom() + 1, lever.width() + 4, 10),
             QString::number(s), 8);
    }
    Text(p, QRect(DipBodyRect.left(), DipBodyRect.bottom() + 11, DipBodyRect.width(), 10),
         QStringLiteral("DIPSW(8)"), 7);

    Header(p, QRect(18, 166, 60, 8), 6, QStringLiteral("CONTROL"), QRect(12, 175, 72, 10));
    Header(p, QRect(86, 166, 40, 8), 5, QStringLiteral("STATUS"), QRect(80, 175, 52, 10));
    Header(p, QRect(150, 166, 90, 8), 10, QStringLiteral("ENT. DATOS"), QRect(144, 175, 102, 10));
    Header(p, QRect(266, 166, 100, 8), 10, QStringLiteral("SAL. DATOS"), QRect(260, 175, 112, 10));

    p.setPen(QPen(QColor(130, 130, 130), 1));
    p.setBrush(QColor(236, 236, 232));
    p.drawRoundedRect(Motors.adjusted(0, 0, -1, -1), 4, 4);
    Text(p, QRect(Motors.left(), Motors.top() + 4, Motors.width(), 14), ui::Tr("Motores STEP"), 12,
         QColor(200, 0, 0), Qt::AlignCenter, true);
    for (int m = 0; m < 2; ++m) {
        const QPoint c = MotorCentre(m);
        Text(p, QRect(c.x() - 48, Motors.top() + 22, 96, 14), ui::Tr("Motor %1").arg(m + 1), 12,
             Qt::black, Qt::AlignCenter, true);
        Stator(p, c);
    }
    return image;
}

// What the simulator holds: the marker, the converter's output, the LEDs, the levers, the motors.
// Only the parts within the region to repaint are drawn.
void BoardView::DrawState(QPainter& p, const QRegion& region) const {
    if (region.intersects(MarkerArea)) {
        p.setPen(QPen(Silk, 1));
        p.setBrush(shown_.dataLinesAreInputs ? QColor(20, 60, 170) : QColor(10, 60, 30));
        p.drawRoundedRect(MarkerRect, 3, 3);
        const QString direction =
            shown_.dataLinesAreInputs ? ui::Tr("DATOS IN") : ui::Tr("DATOS OUT");
        Text(p, MarkerRect,
             QString::fromLatin1(port::PortNames[shown_.portIndex]) + QStringLiteral("   ") +
                 direction,
             11, Silk, Qt::AlignCenter, true);
    }

    // The converter's label lights while it drives the data inputs, its output beneath.
    if (shown_.converterDrives && region.intersects(ConverterArea)) {
        const QColor lit(255, 220, 60);
        p.fillRect(ConverterChip.adjusted(2, 2, -2, -2), ChipBody);
        Text(p, ConverterChip, QStringLiteral("ADC0804"), 8, lit);
        Text(p, QRect(ConverterChip.left(), 72, ConverterChip.width(), 12),
             QStringLiteral("= %1").arg(shown_.converterOutput), 9, lit);
    }

    if (region.intersects(ControlLedsArea)) {
        for (int k = 0; k < 4; ++k) Led(p, ControlLed(k), (shown_.controlLines >> k) & 1u);
    }
    if (region.intersects(DataLedsArea)) {
        for (int n = 0; n < 8; ++n) Led(p, DataLed(n), (shown_.dataLines >> n) & 1u);
    }

    // A lever up is ON and puts its line high.
    p.setPen(Qt::NoPen);
    for (int s = 1; s <= 8 && region.intersects(DipBodyRect); ++s) {
        const QRect lever = DipLeverRect(s);
        const bool on = (shown_.dip >> (8 - s)) & 1u;
        p.setBrush(QColor(245, 245, 245));
        p.drawRect(lever);
        p.setBrush(QColor(50, 50, 50));
        const int h = lever.height() / 2 - 1;
        p.drawRect(QRect(lever.left() + 1, on ? lever.top() + 1 : lever.bottom() - h,
                         lever.width() - 2, h));
    }

    // The same for the 5-way switch on the status lines.
    for (int s = 1; s <= 5 && region.intersects(StatusBody); ++s) {
        const QRect lever = StatusLeverRect(s);
        const bool on = (shown_.statusSwitch >> (5 - s)) & 1u;
        p.setBrush(QColor(240, 240, 240));
        p.drawRect(lever);
        p.setBrush(QColor(60, 60, 60));
        const int h = lever.height() / 2 - 2;
        p.drawRect(
            QRect(lever.left(), on ? lever.top() + 1 : lever.bottom() - h, lever.width(), h));
    }

    for (int m = 0; m < 2; ++m) {
        if (!region.intersects(MotorArea(m))) continue;
        const sim::StepperRotor& rotor = shown_.motors[static_cast<std::size_t>(m)];
        const QPoint c = MotorCentre(m);
        CoilsAndRotor(p, c, rotor, 4 * m);
        Text(p, QRect(c.x() - 48, Motors.top() + 150, 96, 14),
             ui::Tr("Pasos: %1").arg(rotor.Steps()), 11, Qt::black);
        Text(p, QRect(c.x() - 48, Motors.top() + 166, 96, 14), ui::Tr(TurnName(rotor.LastTurn())),
             11, QColor(0, 0, 200));
    }
}

}  // namespace board
