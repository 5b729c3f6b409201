// The layout of the main window: every control with its place, size, caption, colour and font,
// built from tables. Places and sizes are twips relative to the client area or to the frame.

#include <QFrame>
#include <future>
#include <system_error>

#include "panel/board_picture.h"
#include "panel/commands.h"
#include "panel/data_lines.h"
#include "panel/form1.h"
#include "port/registers.h"
#include "ui/accessibility.h"
#include "ui/caption.h"
#include "ui/colors.h"
#include "ui/fonts.h"
#include "ui/geometry.h"
#include "ui/language.h"

namespace panel {
namespace {

using ui::Blue;
using ui::Red;

// One group box on the window. The number is its index in frames_, so the order of the rows is
// free; color is read only when coloured is true, and the 0 in the other rows is filler.
struct FrameRow {
    int number;
    const char* caption;
    bool coloured;
    ui::VbColor color;
    int x, y, w, h;
};

// QT_TRANSLATE_NOOP only marks a caption for the translation tools; the lookup is done by ui::Tr
// when CreateControls builds the control.
const FrameRow Frames[] = {
    {4, QT_TRANSLATE_NOOP("ui", "Seleccion de LPT"), true, Blue, 0, 120, 2895, 1575},
    {7, QT_TRANSLATE_NOOP("ui", "Control de cargas pto. Control"), false, 0, 0, 1680, 2895, 1335},
    {8, QT_TRANSLATE_NOOP("ui", "Lectura"), true, Red, 0, 3000, 1335, 2415},
    {6, QT_TRANSLATE_NOOP("ui", "Termometro"), true, Red, 1440, 3000, 1455, 2415},
    {3, QT_TRANSLATE_NOOP("ui", "Lectura en el puerto &&H378 DATOS IN"), true, Blue, 3000, 4080,
     3015, 1335},
    {1, QT_TRANSLATE_NOOP("ui", "Control de cargas independientes Puerto de DAtos"), true, Blue,
     6120, 4080, 4215, 1335},
    {5, QT_TRANSLATE_NOOP("ui", "Temporizador"), false, 0, 7200, 120, 3135, 1815},
    {2, QT_TRANSLATE_NOOP("ui", "Control de Motores STEP"), true, Red, 7560, 2040, 2775, 1935},
};

// Buttons inside frames (frame 0 means the window itself).
struct ButtonRow {
    // The index in commands_, which ConnectHandlers uses to find the button. It must be unique,
    // since a second row with the same number would replace the first pointer and leave that
    // button without a handler.
    int number;
    int frame;
    const char* caption;
    int x, y, w, h;
};

// These 13 buttons, the 16 data-line buttons and the 8 control-line buttons together fill
// commands_ from 1 to 37. Index 0 stays null.
const ButtonRow Buttons[] = {
    {cmd::Motor1Right, 2, QT_TRANSLATE_NOOP("ui", "Derecha"), 120, 360, 855, 375},
    {cmd::Motor1Left, 2, QT_TRANSLATE_NOOP("ui", "Izquierda"), 960, 360, 855, 375},
    {cmd::MotorStop, 2, "Stop", 120, 840, 1575, 375},
    {cmd::Motor2Right, 2, QT_TRANSLATE_NOOP("ui", "Derecha"), 120, 1320, 855, 375},
    {cmd::Motor2Left, 2, QT_TRANSLATE_NOOP("ui", "Izquierda"), 960, 1320, 855, 375},
    {cmd::ReadStart, 3, QT_TRANSLATE_NOOP("ui", "Lectura "), 240, 600, 1455, 495},
    {cmd::ReadStop, 3, "Stop", 1800, 600, 975, 495},
    {cmd::SelectPort, 4, QT_TRANSLATE_NOOP("ui", "Seleccion de Puerto"), 240, 1080, 1935, 375},
    {cmd::TickStart, 5, QT_TRANSLATE_NOOP("ui", "Inicio"), 240, 360, 975, 375},
    {cmd::ThermometerOn, 6, "ON", 720, 960, 615, 495},
    {cmd::ThermometerStop, 6, "Stop", 720, 1440, 615, 375},
    {cmd::OpenGrapher, 8, QT_TRANSLATE_NOOP("ui", "Graficador"), 120, 240, 1095, 495},
    {cmd::Exit, 8, QT_TRANSLATE_NOOP("ui", "Salir"), 120, 960, 1095, 495},
};

// One label, placed relative to its frame, or to the window when frame is 0. When points is 0 no
// font is set at all, so bold has no effect either; color counts only when coloured is true.
struct LabelRow {
    int number;
    int frame;
    const char* caption;
    int x, y, w, h;
    bool autoSize;
    double points;  // 0: the window's font
    bool bold;
    bool coloured;
    ui::VbColor color;
};

// Four rows take their numbers from button constants, used here for their values alone: these are
// labels 17 to 20 and have no tie to the motor buttons. Numbers 7 to 14 are absent because the
// DataLines loop creates those labels.
const LabelRow Labels[] = {
    {1, 0, QT_TRANSLATE_NOOP("ui", "Terjeta entrenadora  para el Puerto Paralelo"), 3000, 120, 3855,
     795, false, 13.5, true, false, 0},
    {4, 0, "LPT = ****", 5640, 480, 1035, 240, true, 9.75, true, true, Red},
    {2, 2, QT_TRANSLATE_NOOP("ui", "Motor 1"), 1920, 360, 780, 240, true, 9.75, true, false, 0},
    {3, 2, QT_TRANSLATE_NOOP("ui", "Motor 2"), 1920, 1320, 780, 240, true, 9.75, true, false, 0},
    {5, 2, "****", 2040, 840, 360, 300, true, 12, false, false, 0},
    {6, 3, "OFF", 1080, 240, 300, 195, true, 0, false, false, 0},
    {15, 5, QT_TRANSLATE_NOOP("ui", "Inicio de Teimpo"), 120, 840, 1335, 375, false, 0, false,
     false, 0},
    {16, 5, "000", 1920, 1080, 615, 375, false, 13.5, false, false, 0},
    {cmd::Motor2Right, 5, "OFF", 1440, 480, 300, 195, true, 0, false, false, 0},
    {cmd::Motor1Right, 6, "OFF", 1080, 600, 300, 195, true, 0, false, false, 0},
    {cmd::MotorStop, 6, "MAX", 840, 240, 345, 195, true, 0, false, true, 0x00C00000},
    {cmd::Motor1Left, 6, "MIN", 840, 2040, 495, 255, false, 0, false, true, Blue},
};

// Scale marks beside the thermometer's bar, in Frame6.
struct LineRow {
    int x1, y1, x2, y2;
};
// The marks start at 480, one pixel inside the bar's right edge at 120 + 375 = 495. Long marks of
// 240 twips alternate with short ones of 120, from the bar's top at 360 down to 2280, a pixel
// above its lower end.
const LineRow ThermometerScale[] = {
    {480, 360, 720, 360},   {480, 720, 600, 720},   {480, 960, 720, 960},   {480, 1320, 600, 1320},
    {480, 1560, 720, 1560}, {480, 1920, 600, 1920}, {480, 2280, 720, 2280},
};

// Indicators over the board picture, places relative to the picture's interior.
const int Shape1Left[8] = {3790, 3645, 3480, 3300, 3130, 2970, 2800, 2640};
// Left edges in twips, to be kept in step with the LED centres in BoardPicture::Render. For C0,
// 470 / 15 is about 31.3, and half the 9-pixel indicator brings the centre to about 36, the LED's
// x.
const int Shape2Left[4] = {470, 650, 810, 990};
// The first five belong to the 5-way switch and the other eight to the 8-way one. They match the
// slots' left edges in Render: 1200 / 15 = 80 and 2440 / 15 is about 163.
const int Shape3Left[13] = {1200, 1300, 1410, 1520, 1620, 1810, 1910,
                            2000, 2090, 2170, 2270, 2350, 2440};

}  // namespace

void Form1::CreateControls() {
    // The board picture is the slowest part of the window to draw: it is drawn on a thread of its
    // own (painting on an image may be done on any thread) while the controls are made and
    // shown, and its first paint only takes it.
    std::future<QImage> boardDrawn;
    try {
        boardDrawn = std::async(std::launch::async, &BoardPicture::Render, devicePixelRatioF());
    } catch (const std::system_error&) {
        // no thread to be had: the first paint draws it
    }
    for (const FrameRow& f : Frames) {
        const QRect rect = ui::TwipsRect(f.x, f.y, f.w, f.h);
        frames_[static_cast<std::size_t>(f.number)] =
            f.coloured ? new ui::Frame(this, ui::Tr(f.caption), rect, f.color)
                       : new ui::Frame(this, ui::Tr(f.caption), rect);
    }
    auto parentOf = [this](int frame) -> QWidget* {
        return frame == 0 ? static_cast<QWidget*>(this) : Frame(frame);
    };

    for (const ButtonRow& b : Buttons) {
        auto* button = new QPushButton(ui::Tr(b.caption), parentOf(b.frame));
        button->setGeometry(ui::TwipsRect(b.x, b.y, b.w, b.h));
        commands_[static_cast<std::size_t>(b.number)] = button;
    }

    // The sixteen data-line buttons lie on the window, over Frame1 and in front of it; the
    // eight control-line buttons lie in Frame7. At start every ON is enabled, every OFF not.
    for (const DataLineRow& d : DataLines) {
        for (const auto& [number, y, caption, enabled] :
             {std::tuple{d.onButton, 4440, "ON", true},
              std::tuple{d.offButton, 4680, "OFF", false}}) {
            auto* button = new QPushButton(QString::fromLatin1(caption), this);
            button->setGeometry(ui::TwipsRect(d.left, y, 495, 255));
            button->setEnabled(enabled);
            commands_[static_cast<std::size_t>(number)] = button;
        }
    }
    for (const ControlLineRow& c : ControlLines) {
        for (const auto& [number, y, caption, enabled] :
             {std::tuple{c.onButton, 480, "ON", true},
              std::tuple{c.offButton, 840, "OFF", false}}) {
            auto* button = new QPushButton(QString::fromLatin1(caption), Frame(7));
            button->setGeometry(ui::TwipsRect(c.left, y, 495, 375));
            button->setEnabled(enabled);
            commands_[static_cast<std::size_t>(number)] = button;
        }
    }

    for (const LabelRow& l : Labels) {
        auto* label = new ui::Label(parentOf(l.frame), ui::Tr(l.caption),
                                    ui::TwipsRect(l.x, l.y, l.w, l.h), l.autoSize);
        if (l.points > 0) label->setFont(ui::PanelFont(l.points, l.bold));
        if (l.coloured) label->setForeColor(l.color);
        labels_[static_cast<std::size_t>(l.number)] = label;
    }
    // The labels naming the data lines under their buttons, D7 leftmost.
    for (const DataLineRow& d : DataLines) {
        labels_[static_cast<std::size_t>(d.label)] =
            new ui::Label(Frame(1), QStringLiteral("D%1").arg(d.line),
                          ui::TwipsRect(d.labelLeft, 960, 210, 195), true);
    }
    Label(1)->setWordWrap(true);
    Label(16)->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    for (int i = 1; i <= 3; ++i) {
        auto* option = new QRadioButton(
            ui::LiteralCaption(QString::fromLatin1(port::PortNames[i - 1])), Frame(4));
        option->setGeometry(ui::TwipsRect(360, 240 * i, 1575, 255));
        options_[static_cast<std::size_t>(i)] = option;  // one group: they share their parent
    }

    Text1 = new QLineEdit(QStringLiteral("1"), Frame(5));
    Text1->setGeometry(ui::TwipsRect(480, 1200, 615, 285));
    Text1->setAlignment(Qt::AlignCenter);
    Text1->setMaxLength(3);  // typed or pasted

    Timer1 = new ui::IntervalTimer(this, 1);  // off until "Inicio"

    ProgressBar1 =
        new ui::ProgressBar(Frame(6), ui::TwipsRect(120, 360, 375, 1935), Qt::Vertical, 0, 255);
    for (const LineRow& l : ThermometerScale) {
        new ui::Line(Frame(6), ui::TwipsPoint(l.x1, l.y1), ui::TwipsPoint(l.x2, l.y2));
    }

    VScroll1 = new QScrollBar(Qt::Vertical, this);
    VScroll1->setGeometry(ui::TwipsRect(7200, 2040, 255, 1935));
    VScroll1->setRange(200, 1000);
    VScroll1->setSingleStep(1);
    VScroll1->setPageStep(1);
    VScroll1->setValue(200);

    // The board picture, 272 x 207 pixels inside a 2-pixel border, with the indicators over it.
    auto* picture = new QFrame(this);
    ui::ReadInScreenOrder(picture);  // a group for a screen reader, not a window's frame
    picture->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picture->setLineWidth(2);
    picture->setGeometry(QRect(ui::TwipsPoint(3000, 840), BoardPicture::Size + QSize(4, 4)));
    picture->setToolTip(ui::Tr("Entrenador de TB-410"));
    Picture1 = picture;
    auto* board = new BoardPicture(picture, std::move(boardDrawn));
    ui::ReadInScreenOrder(board);  // the indicators as the picture shows them, left to right
    board->setAccessibleName(ui::Tr("Foto de la tarjeta con sus indicadores"));
    board->move(2, 2);
    for (int n = 0; n < 8; ++n) {
        const auto kind = (n == 5 || n == 7) ? ui::Shape::Kind::Oval : ui::Shape::Kind::Circle;
        Shape1[static_cast<std::size_t>(n)] =
            new ui::Shape(board, kind, ui::TwipsRect(Shape1Left[n], 1950, 135, 135));
    }
    for (int k = 0; k < 4; ++k) {
        Shape2[static_cast<std::size_t>(k)] = new ui::Shape(
            board, ui::Shape::Kind::Circle, ui::TwipsRect(Shape2Left[k], 1950, 135, 135));
    }
    for (int i = 0; i < 13; ++i) {
        Shape3[static_cast<std::size_t>(i)] = new ui::Shape(
            board, ui::Shape::Kind::Rectangle, ui::TwipsRect(Shape3Left[i], 2040, 105, 255));
    }

    using Panel = ui::StatusBar::PanelLayout;
    using Style = ui::StatusBar::Style;
    using Sizing = ui::StatusBar::Sizing;
    const int inch = ui::Px(1440);
    const QString phone1 = QStringLiteral("Tel.- 55 0100 0000");
    const QString phone2 = QStringLiteral("55 0100 0001");
    const QString company = QStringLiteral("Corvanta");
    StatusBar1 = new ui::StatusBar(
        this, ui::TwipsRect(0, 5460, 10380, 375),
        {
            Panel{Style::Text, Sizing::FitText, Qt::AlignLeft, inch, {}, {}, true},
            Panel{Style::Text, Sizing::Spring, Qt::AlignLeft, inch, {}, {}, true},
            Panel{Style::Text, Sizing::Fixed, Qt::AlignLeft, inch, phone1, phone1, true},
            Panel{Style::Text, Sizing::Fixed, Qt::AlignLeft, inch, phone2, phone2, true},
            // Panel 5 is shown dimmed.
            Panel{Style::Text, Sizing::Spring, Qt::AlignHCenter, inch, company, company, false},
            Panel{Style::Date, Sizing::Fixed, Qt::AlignHCenter, inch, {}, {}, true},
            Panel{Style::Time, Sizing::Fixed, Qt::AlignHCenter, inch, {}, {}, true},
        });

    // The data buttons lie in front of Frame1.
    for (const DataLineRow& d : DataLines) {
        Command(d.onButton)->raise();
        Command(d.offButton)->raise();
    }
}

}  // namespace panel
