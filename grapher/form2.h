#pragma once
// The grapher window, Form2: plots the bytes read from the data lines of port 888 against time,
// one byte per timer tick. Controls keep the names of the layout; the handlers are flat
// sequences of drawing operations, property changes and port writes.

#include <QPushButton>
#include <QWidget>

#include "grapher/grapher_state.h"
#include "ui/colors.h"
#include "ui/interval_timer.h"
#include "ui/label.h"
#include "ui/plot_box.h"
#include "ui/text_box.h"

namespace grapher {

inline constexpr ui::VbColor XAxisColor = ui::AxisBlue;
inline constexpr ui::VbColor TickColor = ui::Red;
inline constexpr ui::VbColor TraceColor = ui::Red;

class Form2 : public QWidget {
    Q_OBJECT
  public:
    // Creates the window with all its controls as laid out; the Load has not run yet.
    Form2();
    ~Form2() override;

    // Runs when the window has been created, before it is first shown.
    void Form_Load();

    GrapherState State{};

    // ---- controls ----
    ui::PlotBox* Picture1 = nullptr;
    ui::MultiLineTextBox* Text1 = nullptr;  // the help text, inside Picture1
    QPushButton* Command1 = nullptr;        // "Inicio"
    QPushButton* Command2 = nullptr;        // "Regresar"
    QPushButton* Command3 = nullptr;        // "Ayuda"
    ui::Label* Label1 = nullptr;            // the latest sample
    ui::IntervalTimer* Timer1 = nullptr;    // sampling, 1 ms

    // ---- handlers ----
    void Command1_Click();  // "Inicio": clears the plot, draws the axes, starts sampling
    void Timer1_Timer();    // one sample, one segment of the trace
    void Command2_Click();  // "Regresar": stops sampling, gives the port back, hides
    void Command3_Click();  // "Ayuda": shows or hides the help text

  signals:
    // The close box was used. The window is to be destroyed; no handler of the grapher runs.
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateControls();
    void ConnectHandlers();
};

}  // namespace grapher
