#pragma once
// The DIP switches' levers for the keyboard and screen readers: one invisible, checkable button
// over each lever of the drawing, reached by Tab, flipped by Space and reported as checked
// (switch on) or unchecked. The mouse still goes to the drawing underneath. Both switches have
// them: the 8-way one on the data inputs and the 5-way one on the status lines.

#include <QAbstractButton>
#include <functional>
#include <vector>

#include "port/registers.h"

namespace board {

class DipLevers {
  public:
    // The 8-way switch's levers over the drawing; flip is called with a switch's number (1-8).
    DipLevers(QWidget* view, std::function<void(int)> flip);

    // The 5-way switch's levers on the status lines; flip is called with its number (1-5).
    static DipLevers StatusSwitch(QWidget* view, std::function<void(int)> flip);

    // Shows the switch's state: with n switches, bit k of value is switch n - k.
    void Show(port::Byte value);

    QAbstractButton* Lever(int switchNumber) const {
        return levers_.at(static_cast<std::size_t>(switchNumber - 1));
    }

  private:
    struct Kind {
        int count;
        QRect (*rect)(int switchNumber);
        QString (*name)(int switchNumber);
        QString (*description)(int switchNumber);
    };
    DipLevers(QWidget* view, const Kind& kind, std::function<void(int)> flip);

    std::vector<QAbstractButton*> levers_;
};

}  // namespace board
