#include "board/board_window.h"

#include "port/sim_board.h"

namespace board {

BoardWindow::BoardWindow(port::SimBoard& sim) : QWidget(nullptr), sim_(sim) {}

}  // namespace board
