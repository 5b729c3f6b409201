#pragma once
// The DIP switch's levers for the keyboard and screen readers: one invisible, checkable button
// over each lever of the drawing, reached by Tab, flipped by Space and reported as checked
// (switch on) or unchecked. The mouse still goes to the drawing underneath.

#include <QAbstractButton>
#include <array>
#include <functional>

#include "port/registers.h"

namespace board {

class DipLevers {
  public:
    // Lays the eight levers over the drawing; flip is called with a switch's number (1-8).
    DipLevers(QWidget* view, std::function<void(int)> flip);

    // Shows the switch's state: bit n of dip is switch 8 - n.
    void Show(port::Byte dip);

    QAbstractButton* Lever(int switchNumber) const { return levers_.at(switchNumber - 1); }

  private:
    std::array<QAbstractButton*, 8> levers_{};
};

}  // namespace board
