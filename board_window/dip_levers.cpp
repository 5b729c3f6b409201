/*
 * Lays keyboard-focusable, checkable buttons over the levers of the drawn switches and keeps their
 * checked state in step with a value. A small table of count, rectangle, name and description
 * tells the 8-way switch from the 5-way one, and a single private constructor builds either from
 * it. A key press goes out through the flip callback, and the resulting state comes back through
 * Show().
 */
#include "board_window/dip_levers.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

#include "board_window/board_view.h"
#include "ui/language.h"

namespace board {
namespace {

// Paints nothing but the focus frame: the drawing shows the lever itself.
class LeverButton : public QAbstractButton {
  public:
    explicit LeverButton(QWidget* parent) : QAbstractButton(parent) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!hasFocus()) return;
        QPainter p(this);
        p.setPen(QPen(Qt::yellow, 1, Qt::DotLine));
        // drawRect() with a 1-pixel pen reaches one pixel past the width and height, so without
        // the -1 the right and bottom sides would be clipped.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

QRect DataLever(int s) {
    return geometry::DipLeverRect(s).adjusted(-2, -2, 2, 2);
}
QString DataName(int s) {
    return ui::Tr("Interruptor DIP %1 (D%2)").arg(s).arg(8 - s);
}
QString DataDescription(int s) {
    return ui::Tr(
               "Espacio lo conmuta; encendido pone la línea D%1 en alto cuando las "
               "líneas de datos son entradas")
        .arg(8 - s);
}

// The 5-way switch's levers are 7 pixels apart: each stand-in takes the pixel beside it.
QRect StatusLever(int s) {
    return geometry::StatusLeverRect(s).adjusted(-1, -3, 1, 3);
}
// Switch s drives status bit 8 - s: switch 1 is S7 (BUSY, pin 11), switch 5 is S3 (pin 15).
constexpr int StatusPins[] = {11, 10, 12, 13, 15};
QString StatusName(int s) {
    return ui::Tr("Interruptor de estado %1 (S%2)").arg(s).arg(8 - s);
}
QString StatusDescription(int s) {
    return ui::Tr(
               "Espacio lo conmuta; encendido pone en alto la línea de estado S%1 "
               "(patilla %2)")
        .arg(8 - s)
        .arg(StatusPins[s - 1]);
}

}  // namespace

DipLevers::DipLevers(QWidget* view, std::function<void(int)> flip)
    : DipLevers(view, Kind{8, DataLever, DataName, DataDescription}, std::move(flip)) {}

DipLevers DipLevers::StatusSwitch(QWidget* view, std::function<void(int)> flip) {
    return DipLevers(view, Kind{5, StatusLever, StatusName, StatusDescription}, std::move(flip));
}

DipLevers::DipLevers(QWidget* view, const Kind& kind, std::function<void(int)> flip) {
    for (int s = 1; s <= kind.count; ++s) {
        // The view owns the buttons as their parent; levers_ only points to them and must not be
        // used after the view is gone.
        auto* lever = new LeverButton(view);
        lever->setGeometry(kind.rect(s));
        lever->setCheckable(true);
        lever->setFocusPolicy(Qt::TabFocus);
        lever->setAttribute(Qt::WA_TransparentForMouseEvents);
        lever->setAccessibleName(kind.name(s));
        lever->setAccessibleDescription(kind.description(s));
        // setChecked() does not emit clicked, so Show() cannot set off another flip.
        QObject::connect(lever, &QAbstractButton::clicked, view, [flip, s] { flip(s); });
        levers_.push_back(lever);
    }
}

void DipLevers::Show(port::Byte value) {
    const int count = static_cast<int>(levers_.size());
    for (int s = 1; s <= count; ++s) {
        QAbstractButton* lever = levers_[static_cast<std::size_t>(s - 1)];
        // Switch 1 is the highest bit: of 8 levers, switch 3 reads bit 5; of 5 levers, switch 1
        // reads bit 4, so a status value is expected in bits 4-0.
        const bool on = (value & (1u << (count - s))) != 0;
        if (lever->isChecked() != on) lever->setChecked(on);
    }
}

}  // namespace board
