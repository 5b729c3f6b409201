/*
 * Covers the drawn switch with eight buttons that pass each click to flip by switch number, while
 * the checked marks follow the state handed to Show.
 */
#include "board/dip_levers.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

#include "board/board_view.h"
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
        // A one-pixel outline reaches one pixel past the rectangle's width and height, so it is
        // shrunk to keep the right and bottom edges visible.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

}  // namespace

DipLevers::DipLevers(QWidget* view, std::function<void(int)> flip) {
    for (int s = 1; s <= 8; ++s) {
        auto* lever = new LeverButton(view);
        lever->setGeometry(geometry::DipLeverRect(s).adjusted(-2, -2, 2, 2));
        lever->setCheckable(true);
        lever->setFocusPolicy(Qt::TabFocus);
        lever->setAttribute(Qt::WA_TransparentForMouseEvents);
        lever->setAccessibleName(ui::Tr("Interruptor DIP %1 (D%2)").arg(s).arg(8 - s));
        lever->setAccessibleDescription(
            ui::Tr("Espacio lo conmuta; encendido pone la línea D%1 en alto cuando las "
                   "líneas de datos son entradas")
                .arg(8 - s));
        // Bound to clicked, not toggled: setChecked in Show emits only toggled, so showing a state
        // never calls flip.
        QObject::connect(lever, &QAbstractButton::clicked, view, [flip, s] { flip(s); });
        levers_[static_cast<std::size_t>(s - 1)] = lever;
    }
}

void DipLevers::Show(port::Byte dip) {
    for (int s = 1; s <= 8; ++s) {
        QAbstractButton* lever = levers_[static_cast<std::size_t>(s - 1)];
        // Switch 1 is the top bit: a dip of 0x81 checks levers 1 and 8.
        const bool on = (dip & (1u << (8 - s))) != 0;
        if (lever->isChecked() != on) lever->setChecked(on);
    }
}

}  // namespace board
