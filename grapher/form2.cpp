// The grapher window: creation, its controls and the close box.

#include "grapher/form2.h"

#include <QCloseEvent>

#include "grapher/help_text.h"
#include "port/port.h"
#include "ui/accessibility.h"
#include "ui/frame_clock.h"
#include "ui/geometry.h"
#include "ui/language.h"
#include "ui/look.h"
#include "ui/platform.h"
#include "ui/taskbar.h"
#include "ui/window_manager.h"

namespace grapher {
namespace {

struct ButtonRow {
    QPushButton* Form2::*control;
    const char* caption;
    int x, y, w, h;
};

const ButtonRow Buttons[] = {
    {&Form2::Command1, QT_TRANSLATE_NOOP("ui", "Inicio"), 120, 5640, 1335, 375},
    {&Form2::Command2, QT_TRANSLATE_NOOP("ui", "Regresar"), 1560, 5640, 1215, 375},
    {&Form2::Command3, QT_TRANSLATE_NOOP("ui", "Ayuda"), 5400, 5640, 1575, 495},
};

}  // namespace

Form2::Form2() : QWidget(nullptr) {
    // A fixed tool window: a close box, no minimise or maximise box, no taskbar button. Told the
    // window manager as a hint (MarkAsToolWindow), not by Qt's Tool kind, which would keep it
    // above the program's other windows.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(ui::Tr("graficador"));
    setFixedSize(ui::TwipsSize(7770, 6255));  // the client area, 518 x 417 px
    CreateControls();
    ConnectHandlers();
    DescribeControls();
    ui::HideFromTaskbar(this);
    ui::MarkAsToolWindow(this);
    ui::ApplyLook(this);
    ui::KeepRestored(this);
    ui::FrameClock::Start();  // its repaints at the screen's pace
}

// No byte is read once the window's state is gone.
Form2::~Form2() {
    try {
        Timer1->stop();
    } catch (const std::exception&) {
        // Disarming failed; the sampler reads nothing once stopped all the same.
    }
}

void Form2::CreateControls() {
    Picture1 = new ui::PlotBox(this, ui::TwipsRect(120, 0, 7575, 5415));
    // Places inside the picture are relative to its interior.
    Text1 = new ui::MultiLineTextBox(
        Picture1,
        ui::TwipsRect(3120, 960, 2535, 3255).translated(Picture1->contentsRect().topLeft()));
    ui::AnnounceWhenShown(Text1);  // before any event makes its accessible interface
    Text1->setText(HelpText());
    // Not editable, and out of reach of the cursor, but in the normal text colour and scrollable
    // with the wheel or its scroll bar, so that every line of it can be read.
    Text1->setReadOnly(true);
    Text1->setTextInteractionFlags(Qt::NoTextInteraction);
    Text1->setFocusPolicy(Qt::NoFocus);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Text1->setContextMenuPolicy(Qt::NoContextMenu);  // a right click gives the plot's menu
    Text1->hide();

    for (const ButtonRow& b : Buttons) {
        auto* button = new QPushButton(ui::Tr(b.caption), this);
        button->setGeometry(ui::TwipsRect(b.x, b.y, b.w, b.h));
        this->*b.control = button;
    }
    Label1 =
        new ui::Label(this, QStringLiteral("0000"), ui::TwipsRect(4080, 5640, 975, 255), false);

    // The address is formed at each read from GraphPort, which only the Load sets, with the
    // sampling stopped.
    Timer1 =
        new Sampler(this, 1, [this] { return port::PortIn(port::DataRegister(State.GraphPort)); });
    CreatePlotTools();
}

void Form2::ConnectHandlers() {
    ui::OnClick(Command1, [this] { Command1_Click(); });
    ui::OnClick(Command2, [this] { Command2_Click(); });
    ui::OnClick(Command3, [this] {
        CatchUp();
        Command3_Click();
    });
    connect(Timer1, &Sampler::samplesReady, this, [this] { ui::Invoke([this] { CatchUp(); }); });
}

// The close box runs no handler of the grapher. Sampling stops with the window, which its
// owner destroys; the port is left as the last write left it.
void Form2::closeEvent(QCloseEvent* event) {
    Timer1->stop();
    event->accept();
    emit closed();
}

}  // namespace grapher
