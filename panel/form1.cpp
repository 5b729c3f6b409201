// The main window: creation, the Load, "Salir" and the close box.

#include "panel/form1.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "panel/data_lines.h"
#include "panel/port_selection.h"
#include "port/port.h"
#include "ui/frame_clock.h"
#include "ui/geometry.h"
#include "ui/platform.h"
#include "ui/taskbar.h"

namespace panel {

QString Form1::Caption() {
    return QStringLiteral("DEMO Software tavrek") + QString(101, QLatin1Char(' ')) +
           QStringLiteral("Corvanta");
}

Form1::Form1() : QWidget(nullptr) {
    // A fixed dialog: no resizing, no minimise or maximise box, a close box.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(Caption());
    setFixedSize(ui::TwipsSize(10380, 5835));  // the client area, 692 x 389 px
    CreateControls();
    ConnectHandlers();
    ui::FrameClock::Start();  // its repaints at the screen's pace
}

Form1::~Form1() = default;

void Form1::ConnectHandlers() {
    for (const DataLineRow& d : DataLines) {
        ui::OnClick(Command(d.onButton), [this, n = d.line] { DataLineOn_Click(n); });
        ui::OnClick(Command(d.offButton), [this, n = d.line] { DataLineOff_Click(n); });
    }
    for (const ControlLineRow& c : ControlLines) {
        ui::OnClick(Command(c.onButton), [this, k = c.line] { ControlLineOn_Click(k); });
        ui::OnClick(Command(c.offButton), [this, k = c.line] { ControlLineOff_Click(k); });
    }
    ui::OnClick(Command(17), [this] { Command17_Click(); });
    ui::OnClick(Command(18), [this] { Stop_Click(); });
    ui::OnClick(Command(19), [this] { Command19_Click(); });
    ui::OnClick(Command(20), [this] { Command20_Click(); });
    ui::OnClick(Command(21), [this] { Command21_Click(); });
    ui::OnClick(Command(22), [this] { Command22_Click(); });
    ui::OnClick(Command(23), [this] { Command23_Click(); });
    ui::OnClick(Command(24), [this] { Stop_Click(); });
    ui::OnClick(Command(25), [this] { Command25_Click(); });
    ui::OnClick(Command(26), [this] { Command26_Click(); });
    ui::OnClick(Command(27), [this] { Stop_Click(); });
    ui::OnClick(Command(36), [this] { Command36_Click(); });
    ui::OnClick(Command(37), [this] { Command37_Click(); });

    // Change comes when the value has changed (arrows, page clicks, the end of a drag, or the
    // program setting it); Scroll comes while the thumb is dragged.
    connect(VScroll1, &QScrollBar::valueChanged, this, [this] {
        if (!VScroll1->isSliderDown()) ui::Invoke([this] { VScroll1_Change(); });
    });
    connect(VScroll1, &QScrollBar::sliderMoved, this,
            [this] { ui::Invoke([this] { VScroll1_Scroll(); }); });
    connect(VScroll1, &QScrollBar::sliderReleased, this,
            [this] { ui::Invoke([this] { VScroll1_Change(); }); });

    connect(Timer1, &ui::IntervalTimer::timeout, this,
            [this] { ui::Invoke([this] { Timer1_Timer(); }); });
}

void Form1::Form_Load() {
    Option(1)->setChecked(true);
    State.PortBase = port::LPT1Base;
    Label(4)->setCaption(
        PortText(QStringLiteral("LPT=1  "), QStringLiteral("&&H "), State.PortBase));
    SetPortPanel(PortText(QStringLiteral("LPT=1  "), QStringLiteral("&&H "), State.PortBase));
    port::PortOut(port::ControlRegister(State.PortBase), port::ControlIdle);
    port::PortOut(port::DataRegister(State.PortBase), 0);
    VScroll1->setValue(999);  // raises the Change, which sets StepDelay
    State.Motor1Phase = 0;
    State.Motor2Phase = 4;
    State.DataLatch = 0;
}

void Form1::ShowCentred() {
    ui::HideFromTaskbar(this);  // the panel has no taskbar button
    show();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect frame = frameGeometry();
        move(screen->availableGeometry().center() - frame.center() + pos());
    }
}

// "Salir": ends the program at once, from any depth of running loops. Nothing is written to the
// port, which keeps the bytes last written to it.
void Form1::Command37_Click() {
    ui::EndProgram(0);
}

// The close box runs no handler of the panel; like "Salir" it ends the whole program, including
// loops still running nested in handlers and both timers.
void Form1::closeEvent(QCloseEvent* event) {
    event->accept();
    ui::EndProgram(0);
}

}  // namespace panel
