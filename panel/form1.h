#pragma once
// The main window, Form1: the trainer panel. Controls keep the names of the layout; the handlers
// are flat sequences of property changes and port writes, one source file per feature.

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QWidget>
#include <array>
#include <functional>

#include "panel/commands.h"
#include "panel/panel_state.h"
#include "ui/frame.h"
#include "ui/interval_timer.h"
#include "ui/label.h"
#include "ui/progress_bar.h"
#include "ui/shape.h"
#include "ui/status_bar.h"

namespace panel {

class Form1 : public QWidget {
    Q_OBJECT
  public:
    // Creates the window with all its controls as laid out; the Load has not run yet.
    Form1();
    ~Form1() override;

    // The window's caption: "DEMO Software tavrek", 101 blanks, "Corvanta".
    static QString Caption();

    // Runs when the window and its controls exist, before the window is first shown.
    void Form_Load();

    // Shows the window centred on its screen.
    void ShowCentred();

    // What "Graficador" opens. The grapher window lives in its own layer; the program wires it.
    void SetGrapherOpener(std::function<void()> open) { openGrapher_ = std::move(open); }

    PanelState State{};

    // ---- controls (indices as in the layout: Command(1) is Command1) ----
    QPushButton* Command(int n) const { return commands_.at(static_cast<std::size_t>(n)); }
    ui::Label* Label(int n) const { return labels_.at(static_cast<std::size_t>(n)); }
    ui::Frame* Frame(int n) const { return frames_.at(static_cast<std::size_t>(n)); }
    QRadioButton* Option(int n) const { return options_.at(static_cast<std::size_t>(n)); }

    std::array<ui::Shape*, 8> Shape1{};   // over LEDs D0-D7
    std::array<ui::Shape*, 4> Shape2{};   // over LEDs C0-C3
    std::array<ui::Shape*, 13> Shape3{};  // over the DIP switch levers
    QWidget* Picture1 = nullptr;
    QScrollBar* VScroll1 = nullptr;
    ui::ProgressBar* ProgressBar1 = nullptr;
    QLineEdit* Text1 = nullptr;
    ui::IntervalTimer* Timer1 = nullptr;  // the tick counter, 1 ms
    ui::StatusBar* StatusBar1 = nullptr;

    // Status-bar panels 1 and 2.
    QString ActivityPanel() const { return StatusBar1->panelText(1); }
    void SetActivityPanel(const QString& text) { StatusBar1->setPanelText(1, text); }
    QString PortPanel() const { return StatusBar1->panelText(2); }
    void SetPortPanel(const QString& text) { StatusBar1->setPanelText(2, text); }

    // ---- handlers ----
    // Data-line loads: line 0-7, ON (Command1, 3, ... 15) and OFF (Command2, 4, ... 16).
    void DataLineOn_Click(int line);
    void DataLineOff_Click(int line);
    // Control-line loads: line 0-3, ON (Command28, 30, 32, 34) and OFF (Command29, ... 35).
    void ControlLineOn_Click(int line);
    void ControlLineOff_Click(int line);
    void Command23_Click();  // "Seleccion de Puerto"
    // The three "Stop" buttons, Command18, Command24 and Command27, run the same steps.
    void Stop_Click();
    void Command17_Click();  // motor 1 "Derecha"
    void Command19_Click();  // motor 1 "Izquierda"
    void Command20_Click();  // motor 2 "Derecha"
    void Command21_Click();  // motor 2 "Izquierda"
    void VScroll1_Change();
    void VScroll1_Scroll();
    void Command22_Click();  // "Lectura "
    void Command26_Click();  // thermometer "ON"
    void Command25_Click();  // tick counter "Inicio"
    void Timer1_Timer();
    void Command36_Click();  // "Graficador"
    void Command37_Click();  // "Salir"

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateControls();
    void ConnectHandlers();
    // Names for screen readers, the tab order and Enter.
    void DescribeControls();
    // Where the focus goes from a button pressed by the keyboard (before the handlers connect).
    void PassFocusToPartners();

    std::array<QPushButton*, cmd::CommandCount + 1> commands_{};
    std::array<ui::Label*, 21> labels_{};
    std::array<ui::Frame*, 9> frames_{};
    std::array<QRadioButton*, 4> options_{};
    std::function<void()> openGrapher_;
};

}  // namespace panel
