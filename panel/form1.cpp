// The main window: creation, the Load, "Salir" and the close box.

#include "panel/form1.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "panel/commands.h"
#include "panel/data_lines.h"
#include "panel/port_selection.h"
#include "port/port.h"
#include "ui/frame_clock.h"
#include "ui/geometry.h"
#include "ui/look.h"
#include "ui/platform.h"
#include "ui/taskbar.h"
#include "ui/window_manager.h"

namespace panel {

QString Form1::Caption() {
    return QStringLiteral("DEMO Software tavrek") + QString(101, QLatin1Char(' ')) +
           QStringLiteral("Corvanta");
}

Form1::Form1() : QWidget(nullptr) {
    // A fixed dialog's border: no resizing, no minimise or maximise box, a close box. It is an
    // ordinary top-level window all the same: Qt makes a window of its Dialog kind transient for
    // the program's group, and window managers then keep it above the board window, which no
    // click, taskbar button or Alt+Tab could put in front of it again.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(Caption());
    setFixedSize(ui::TwipsSize(10380, 5835));  // the client area, 692 x 389 px
    CreateControls();
    PassFocusToPartners();
    ConnectHandlers();
    DescribeControls();
    ui::ApplyLook(this);
    ui::KeepRestored(this);
    ui::MarkAsFixedDialog(this);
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
    ui::OnClick(Command(cmd::Motor1Right), [this] { Command17_Click(); });
    ui::OnClick(Command(cmd::MotorStop), [this] { Stop_Click(); });
    ui::OnClick(Command(cmd::Motor1Left), [this] { Command19_Click(); });
    ui::OnClick(Command(cmd::Motor2Right), [this] { Command20_Click(); });
    ui::OnClick(Command(cmd::Motor2Left), [this] { Command21_Click(); });
    ui::OnClick(Command(cmd::ReadStart), [this] { Command22_Click(); });
    ui::OnClick(Command(cmd::SelectPort), [this] { Command23_Click(); });
    ui::OnClick(Command(cmd::ReadStop), [this] { Stop_Click(); });
    ui::OnClick(Command(cmd::TickStart), [this] { Command25_Click(); });
    ui::OnClick(Command(cmd::ThermometerOn), [this] { Command26_Click(); });
    ui::OnClick(Command(cmd::ThermometerStop), [this] { Stop_Click(); });
    ui::OnClick(Command(cmd::OpenGrapher), [this] { Command36_Click(); });
    ui::OnClick(Command(cmd::Exit), [this] { Command37_Click(); });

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
