#pragma once
// The simulated trainer board's own window.

#include <QWidget>

namespace port {
class SimBoard;
}

namespace board {

class BoardWindow : public QWidget {
    Q_OBJECT
public:
    explicit BoardWindow(port::SimBoard& sim);

private:
    port::SimBoard& sim_;
};

}  // namespace board
