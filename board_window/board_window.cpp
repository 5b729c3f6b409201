#include "board_window/board_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDial>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMoveEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "board_window/timeline_panel.h"
#include "board_window/timeline_view.h"
#include "port/registers.h"
#include "record/pin_recorder.h"
#include "rt/said.h"
#include "sim_board/sim_board.h"
#include "ui/accessibility.h"
#include "ui/caption.h"
#include "ui/colors.h"
#include "ui/desktop.h"
#include "ui/frame.h"
#include "ui/frame_clock.h"
#include "ui/language.h"
#include "ui/look.h"
#include "ui/platform.h"
#include "ui/window_memory.h"

namespace board {
namespace {

// Off the screen the motors are followed after this many writes, well before they leave the log.
constexpr std::uint64_t FollowEvery = sim::SimBoard::WriteLogSize / 2;
constexpr int Gap = 8;  // between the main window and this one

// The generator's forms, in the order of sim::Waveform.
constexpr const char* FormNames[] = {
    QT_TRANSLATE_NOOP("ui", "Senoidal"), QT_TRANSLATE_NOOP("ui", "Triangular"),
    QT_TRANSLATE_NOOP("ui", "Rampa"), QT_TRANSLATE_NOOP("ui", "Cuadrada"),
    QT_TRANSLATE_NOOP("ui", "Ruido")};

using ui::Blue;
using ui::Red;

QRadioButton* Radio(QWidget* parent, const QString& caption, const QRect& rect) {
    auto* button = new QRadioButton(caption, parent);
    button->setGeometry(rect);
    return button;
}

}  // namespace

BoardWindow::BoardWindow(sim::SimBoard& sim)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowMinimizeButtonHint),
      sim_(sim),
      motors_(sim) {
    setWindowTitle(Caption());
    setFixedSize(Size);
    ui::FrameClock::Start();  // its repaints at the screen's pace
    CreateControls();
    ui::ApplyLook(this);
    ApplyInputChoice();
    Refresh();
    display_.setSingleShot(true);
    display_.setTimerType(Qt::PreciseTimer);
    connect(&display_, &QTimer::timeout, this, &BoardWindow::Look);
    remember_.setSingleShot(true);
    remember_.setInterval(400);
    connect(&remember_, &QTimer::timeout, this, &BoardWindow::RememberNow);
    sim_.SetChangeListener([this] {
        if (!asleep_.load(std::memory_order_relaxed)) return;
        if (offScreen_.load(std::memory_order_relaxed) &&
            sim_.WriteCount() - followedAt_.load(std::memory_order_relaxed) < FollowEvery)
            return;
        // Only the first change after falling asleep posts; the window is then awake.
        if (asleep_.exchange(false))
            QMetaObject::invokeMethod(this, &BoardWindow::Woken, Qt::QueuedConnection);
    });
}

BoardWindow::~BoardWindow() {
    if (server_) server_->SetViewListener({});
    sim_.SetChangeListener({});
    sim_.SetInputSource({});
}

void BoardWindow::Look() {
    if (Refresh() || ChangesByItself()) {
        LookAtFrameEnd();
        return;
    }
    Sleep();
}

// The looks follow the frames: each at the end of the frame under way, when its repaint goes to
// the screen at once, so that the window wakes once a frame while the board changes.
void BoardWindow::LookAtFrameEnd() {
    const ui::FrameClock* clock = ui::FrameClock::Running();
    display_.start(clock ? clock->MsToFrameEnd() : 16);
}

void BoardWindow::Wake() {
    Refresh();
    if (timeline_) timeline_->View->Wake();  // the strip too, which may have stopped ticking
    if (!OnScreen()) return;                 // it looks again when it is shown
    asleep_.store(false);
    if (!display_.isActive()) LookAtFrameEnd();
}

void BoardWindow::Sleep() {
    display_.stop();
    // The looks showed the outside programs; from now on the frame's end does.
    if (server_ && !outsideFrame_.isActive()) EndOutsideFrame();
    asleep_.store(true);
    // A write made on another thread after the last look found the window still awake.
    if (OnScreen() && sim_.WriteCount() != followedAt_.load() && asleep_.exchange(false))
        QMetaObject::invokeMethod(this, &BoardWindow::Woken, Qt::QueuedConnection);
}

void BoardWindow::Woken() {
    if (OnScreen()) {
        Wake();
        return;
    }
    {
        const auto lock = sim_.Lock();  // the motors read the write log that writers fill
        motors_.Follow();
        followedAt_.store(sim_.WriteCount());
    }
    asleep_.store(true);
}

void BoardWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Exposed until the window system says otherwise; its expose events are followed.
    exposed_ = true;
    if (QObject* handle = windowHandle(); handle && handle != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        handle->installEventFilter(this);
        watchedWindow_ = handle;
    }
    offScreen_.store(!OnScreen());
    Wake();
}

void BoardWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    offScreen_.store(true);
    Sleep();
}

void BoardWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    // Minimised while it had the focus (or as the focus left it), the window manager hands the
    // focus on, perhaps to the main window.
    if (isMinimized()) {
        const QWidget* active = QApplication::activeWindow();
        handOffPending_ = active == this || active == nullptr;
    }
    offScreen_.store(!OnScreen());
    if (OnScreen()) {
        Wake();
    } else {
        Sleep();
    }
}

void BoardWindow::CreateControls() {
    view_ = new BoardView(this);
    view_->move(5, 5);
    view_->OnDipFlipped([this](port::Byte dip) {
        sim_.SetDip(dip);
        Wake();
    });
    Outside = new QLabel(this);
    Outside->setGeometry(5 + 20, 5 + 36, 355, 14);
    QPalette silk = Outside->palette();
    silk.setColor(QPalette::WindowText, QColor(235, 240, 230));
    Outside->setPalette(silk);
    QFont small = Outside->font();
    small.setPixelSize(10);
    Outside->setFont(small);
    Outside->setAttribute(Qt::WA_TransparentForMouseEvents);
    Outside->setTextFormat(Qt::PlainText);  // a process name is not markup
    view_->OnStatusFlipped([this](port::Byte lines) {
        sim_.SetStatusSwitch(lines);
        Refresh();
    });

    auto* ports = new ui::Frame(this, ui::Tr("Puerto mostrado"), QRect(5, 204, 130, 82), Blue);
    portsFrame_ = ports;
    auto* portGroup = new QButtonGroup(this);
    for (int i = 0; i < port::PortCount; ++i) {
        PortChoice[static_cast<std::size_t>(i)] =
            Radio(ports, ui::LiteralCaption(QString::fromLatin1(port::PortNames[i])),
                  QRect(12, 18 + i * 20, 110, 18));
        portGroup->addButton(PortChoice[static_cast<std::size_t>(i)], i);
    }
    PortChoice[0]->setChecked(true);
    connect(portGroup, &QButtonGroup::idClicked, this, [this](int index) {
        shownPort_ = index;
        Wake();
    });

    auto* input =
        new ui::Frame(this, ui::Tr("Entrada del puerto de datos"), QRect(140, 204, 455, 82), Red);
    inputFrame_ = input;
    auto* sourceGroup = new QButtonGroup(this);
    DipDrives = Radio(input, ui::Tr("Interruptor DIP"), QRect(12, 22, 96, 18));
    ConverterDrives = Radio(input, QStringLiteral("ADC0804"), QRect(12, 48, 90, 18));
    sourceGroup->addButton(DipDrives);
    sourceGroup->addButton(ConverterDrives);
    DipDrives->setChecked(true);

    auto* feedGroup = new QButtonGroup(this);
    KnobFeeds = Radio(input, ui::Tr("Perilla"), QRect(110, 22, 80, 18));
    GeneratorFeeds = Radio(input, ui::Tr("Generador"), QRect(110, 48, 80, 18));
    feedGroup->addButton(KnobFeeds);
    feedGroup->addButton(GeneratorFeeds);
    KnobFeeds->setChecked(true);

    Knob = new QDial(input);
    Knob->setGeometry(192, 16, 56, 56);
    Knob->setRange(0, 255);
    Knob->setValue(knob_);
    Knob->setNotchesVisible(true);
    KnobValue = new QLabel(QString::number(knob_), input);
    KnobValue->setGeometry(250, 36, 30, 16);

    auto* formLabel = new QLabel(ui::Tr("Forma"), input);
    formLabel->setGeometry(290, 20, 60, 20);
    Form = new QComboBox(input);
    Form->setGeometry(352, 18, 94, 22);
    for (const char* name : FormNames) Form->addItem(ui::Tr(name));
    formLabel->setBuddy(Form);  // a screen reader reads each label with its control
    auto* frequencyLabel = new QLabel(ui::Tr("Frecuencia"), input);
    frequencyLabel->setGeometry(290, 48, 60, 20);
    Frequency = new QDoubleSpinBox(input);
    Frequency->setGeometry(352, 46, 94, 22);
    Frequency->setRange(sim::SignalGenerator::MinHertz, sim::SignalGenerator::MaxHertz);
    Frequency->setDecimals(2);
    Frequency->setSingleStep(0.1);
    Frequency->setSuffix(QStringLiteral(" Hz"));
    frequencyLabel->setBuddy(Frequency);
    Frequency->setValue(generator_.Hertz());

    for (QRadioButton* choice : {DipDrives, ConverterDrives, KnobFeeds, GeneratorFeeds}) {
        connect(choice, &QRadioButton::toggled, this, [this] { ApplyInputChoice(); });
    }
    // The converter's settings are read by the board's input source, under the board's lock,
    // also from the board server's thread: they change under the lock too. A value that a
    // screen reader sets during a motor's step is taken after the step, as the mouse's is.
    connect(Knob, &QDial::valueChanged, this, [this](int value) {
        ui::AsUserAction(this, [this, value] {
            {
                const auto lock = sim_.Lock();
                knob_ = static_cast<port::Byte>(value);
            }
            KnobValue->setText(QString::number(value));
            Wake();
        });
    });
    connect(Form, &QComboBox::currentIndexChanged, this, [this](int index) {
        ui::AsUserAction(this, [this, index] {
            const auto lock = sim_.Lock();
            generator_.SetForm(static_cast<sim::Waveform>(index));
        });
    });
    connect(Frequency, &QDoubleSpinBox::valueChanged, this, [this](double hertz) {
        ui::AsUserAction(this, [this, hertz] {
            const auto lock = sim_.Lock();
            generator_.SetHertz(hertz);
        });
    });

    ui::Describe(Knob, ui::Tr("Perilla del convertidor"),
                 ui::Tr("Tensión de entrada del ADC0804, de 0 a 255"));
    ui::Describe(Form, ui::Tr("Forma de onda del generador"), QString());
    ui::Describe(Frequency, ui::Tr("Frecuencia del generador"), QString());
    ui::SetReadingTabOrder({view_, ports, input});
    ui::PressOnEnter(this);

    // The compact layout's way back to the controls, in the corner of the motors' side.
    auto* controls = new QPushButton(ui::Tr("Controles"), this);
    QFont buttonFont = controls->font();
    buttonFont.setPixelSize(10);
    controls->setFont(buttonFont);
    controls->adjustSize();
    controls->hide();
    Controls = controls;
    connect(controls, &QPushButton::clicked, this, [this] {
        UseFullLayout();
        FitInWorkArea();
        raise();
        RememberSoon();
    });
    NoRoom = new QLabel(ui::Tr("La pantalla no tiene lugar para esta ventana junto a la ventana "
                               "principal sin taparla."),
                        this);
    NoRoom->setWordWrap(true);
    NoRoom->setAutoFillBackground(true);
    QPalette notice = NoRoom->palette();
    notice.setColor(QPalette::Window, QColor(255, 240, 170));
    notice.setColor(QPalette::WindowText, Qt::black);
    NoRoom->setPalette(notice);
    NoRoom->setMargin(3);
    NoRoom->hide();
}

void BoardWindow::UseCompactLayout(qreal scale) {
    if (ShowTimeline && ShowTimeline->isChecked()) ShowTimeline->setChecked(false);
    compact_ = true;
    view_->SetScale(std::clamp(scale, MinScale, 1.0));
    view_->move(0, 0);
    portsFrame_->hide();
    inputFrame_->hide();
    const QSize size = view_->size();
    Controls->move(size.width() - Controls->width() - 2, size.height() - Controls->height() - 2);
    Controls->show();
    Controls->raise();
    const qreal s = view_->Scale();
    Outside->setGeometry(QRect(QPoint(20, 36) * s, QSize(355, 14) * s));
    QFont small = Outside->font();
    small.setPixelSize(std::max(8, static_cast<int>(10 * s)));
    Outside->setFont(small);
    NoRoom->setGeometry(0, 0, size.width(), NoRoom->heightForWidth(size.width()));
    setFixedSize(size);
}

void BoardWindow::UseFullLayout() {
    compact_ = false;
    view_->SetScale(1.0);
    view_->move(5, 5);
    portsFrame_->show();
    inputFrame_->show();
    Controls->hide();
    NoRoom->hide();
    Outside->setGeometry(5 + 20, 5 + 36, 355, 14);
    QFont small = Outside->font();
    small.setPixelSize(10);
    Outside->setFont(small);
    setFixedSize(Size);
}

void BoardWindow::UseGenerator(const sim::SignalGenerator& generator) {
    {
        const auto lock = sim_.Lock();
        generator_ = generator;
    }
    {
        const QSignalBlocker blockForm(Form);
        const QSignalBlocker blockFrequency(Frequency);
        Form->setCurrentIndex(static_cast<int>(generator.Form()));
        Frequency->setValue(generator.Hertz());
    }
    GeneratorFeeds->setChecked(true);
    ConverterDrives->setChecked(true);
}

// What drives the data inputs: the DIP switch is the simulator's own default; the converter is
// put in its place as the input source.
void BoardWindow::ApplyInputChoice() {
    {
        const auto lock = sim_.Lock();
        converterDrives_ = ConverterDrives->isChecked();
        generatorFeeds_ = GeneratorFeeds->isChecked();
    }
    for (QWidget* w : std::initializer_list<QWidget*>{KnobFeeds, GeneratorFeeds})
        w->setEnabled(converterDrives_);
    for (QWidget* w : std::initializer_list<QWidget*>{Knob, KnobValue})
        w->setEnabled(converterDrives_ && !generatorFeeds_);
    for (QWidget* w : std::initializer_list<QWidget*>{Form, Frequency})
        w->setEnabled(converterDrives_ && generatorFeeds_);
    if (converterDrives_) {
        sim_.SetInputSource([this] { return ConverterOutput(); });
    } else {
        sim_.SetInputSource({});
    }
    Wake();
}

port::Byte BoardWindow::ConverterOutput() const {
    if (!generatorFeeds_) return knob_;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    return generator_.Sample(elapsed.count());
}

BoardShown BoardWindow::Take() const {
    BoardShown s;
    s.portIndex = shownPort_;
    s.dataLines = sim_.DataLines(shownPort_);
    s.controlLines = sim_.ControlLines(shownPort_);
    s.dataLinesAreInputs = port::DataLinesAreInputs(sim_.RegistersOf(shownPort_).control);
    s.dip = sim_.Dip();
    s.statusSwitch = sim_.StatusSwitch();
    s.converterDrives = converterDrives_;
    s.converterOutput = converterDrives_ ? ConverterOutput() : 0;
    s.motors = {motors_.Rotor(shownPort_, 0), motors_.Rotor(shownPort_, 1)};
    return s;
}

bool BoardWindow::Refresh() {
    if (!view_) return false;
    BoardShown now;
    {
        const auto lock = sim_.Lock();
        if (recorder_) recorder_->Observe();  // the timeline sees a flipped switch at once
        motors_.Follow();
        followedAt_.store(sim_.WriteCount());
        now = Take();
    }
    if (server_) ShowOutside();
    if (now == view_->Shown()) return false;
    view_->SetShown(now);
    return true;
}

std::string BoardWindow::CannotPlaceLine() {
    return rt::Said(
        "windows cannot be placed on Wayland: the compositor places the board window, "
        "and may put it over the main window",
        "en Wayland no se pueden situar las ventanas: el compositor sitúa la ventana "
        "de la tarjeta, y puede ponerla sobre la ventana principal");
}

std::string BoardWindow::NoRoomLine() {
    return rt::Said(
        "the screen has no room for the board window beside the main window; it "
        "starts minimised",
        "la pantalla no tiene lugar para la ventana de la tarjeta junto a la ventana "
        "principal; empieza minimizada");
}

void BoardWindow::ShowBeside(QWidget& mainWindow) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (!ui::CanPlaceWindows()) {
        // The compositor places windows, and it may put this one over the main window. It is
        // asked to start minimised, which the compositor may or may not do.
        std::fprintf(stderr, "trainer-panel: %s\n", CannotPlaceLine().c_str());
        showMinimized();
        mainWindow.raise();
        mainWindow.activateWindow();
        return;
    }
    ComeBackWith(mainWindow);
    SettleWith(mainWindow);
    // The window manager may still put the frame partly off the work area (a place taken as the
    // client's, not the frame's): once it is on the screen, it is brought in.
    checkPlace_ = true;
    if (ShowRemembered(mainWindow.screen())) {
        mainWindow.raise();
        mainWindow.activateWindow();
        return;
    }
    const Decision decision = Decide(mainWindow);
    Apply(decision);
    if (decision.fit != Fit::None) {
        show();
    } else {
        // Not yet minimised: the work area may still change (a taskbar that starts with the
        // panel reserves its room a moment later, or gives room back). Only a figure that has
        // stood for a while minimises the window.
        noRoomPending_ = true;
        quiet_.start();
    }
    placed_ = true;
    mainWindow.raise();
    mainWindow.activateWindow();
}

// The place and layout beside the main window for the work area as it is now, the window taken
// in its full layout: whole where a side has room, else drawn smaller in a free strip, else
// nowhere clear of the main window.
BoardWindow::Decision BoardWindow::Decide(QWidget& mainWindow) {
    const ui::WindowPlacement placement = ui::PlaceBesideMain(*this, mainWindow, Gap, Size);
    Decision d;
    d.frame = placement.frame;
    d.area = placement.screen;
    d.avoid = placement.avoid;
    d.place = placement.place;
    if (!placement.covers) {
        d.fit = Fit::Whole;
    } else if (const std::optional<ui::ScaledPlacement> fit =  // frame against frame, no gap
               ui::PlaceScaledBeside(placement.screen, geometry::ViewSize, placement.frame,
                                     placement.avoid, 0, MinScale)) {
        d.fit = Fit::Scaled;
        d.place = fit->place;
        d.scale = fit->scale;
    } else {
        d.fit = Fit::None;
        d.scale = MinScale;
    }
    return d;
}

// Lays the window out as decided and puts its frame at the place; where there is no room, the
// window says so.
void BoardWindow::Apply(const Decision& d) {
    frameMargins_ = d.frame;
    if (d.fit == Fit::Whole) {
        if (compact_) UseFullLayout();
    } else {
        UseCompactLayout(d.scale);
    }
    if (d.fit == Fit::None) {
        NoRoom->show();
        NoRoom->raise();
    } else {
        NoRoom->hide();
    }
    checkPlace_ = d.fit != Fit::None;
    ui::MoveFrameTo(*this, d.place, d.frame);
}

// Minimised for want of room, once the work area has stood still for a while. Said once,
// however many times the window is placed, and only on a desktop (not to a program that runs
// the panel off the screen); in the window too, for whoever brings it back.
void BoardWindow::MinimiseForWantOfRoom() {
    if (!noRoomPending_) return;
    noRoomPending_ = false;
    noRoomMinimised_ = true;
    static bool said = false;
    const QString platform = QGuiApplication::platformName();
    if (!said && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        said = true;
        std::fprintf(stderr, "trainer-panel: %s\n", NoRoomLine().c_str());
    }
    // Some window managers map it all the same: it is minimised again once it shows. Without a
    // window manager it is simply mapped, later than the other windows: it goes under them.
    minimiseWhenShown_ = true;
    showMinimized();
    lower();
}

// For a while after the start the desktop may still be setting itself up: a taskbar started
// with the session reserves its part of the screen (and the work area shrinks) after the panel
// has placed its windows, or a busy machine delays it by seconds. Until the user first touches
// one of the program's windows, or SettleTime has passed, each change of the work area or of
// the main window's place decides the board window's place again.
void BoardWindow::SettleWith(QWidget& mainWindow) {
    if (settleMain_) return;
    settleMain_ = &mainWindow;
    mainWindow.installEventFilter(this);
    qApp->installEventFilter(this);
    if (QScreen* s = mainWindow.screen()) {
        connect(s, &QScreen::availableGeometryChanged, this, [this] {
            if (settleMain_) replace_.start();
        });
    }
    replace_.setSingleShot(true);
    replace_.setInterval(ReplaceDelay);
    connect(&replace_, &QTimer::timeout, this, &BoardWindow::DecideAgain);
    quiet_.setSingleShot(true);
    quiet_.setInterval(QuietTime);
    connect(&quiet_, &QTimer::timeout, this, &BoardWindow::MinimiseForWantOfRoom);
    settle_.setSingleShot(true);
    settle_.setInterval(SettleTime);
    connect(&settle_, &QTimer::timeout, this, &BoardWindow::EndSettling);
    settle_.start();
}

void BoardWindow::EndSettling() {
    if (!settleMain_) return;
    if (settleMain_ != mainWindow_) settleMain_->removeEventFilter(this);  // ComeBackWith's stays
    qApp->removeEventFilter(this);
    settleMain_ = nullptr;
    settle_.stop();
    replace_.stop();
}

// The work area or the main window's place has changed: a window that is still where it may
// stand (its frame in the work area, clear of the main window) stays there; otherwise it is
// placed again. One waiting to be minimised for want of room waits afresh, and one minimised
// for want of room comes back where there is room now.
void BoardWindow::DecideAgain() {
    if (!settleMain_) return;
    // Minimised or hidden by the user, it stays so.
    if (!noRoomPending_ && !noRoomMinimised_ && (!isVisible() || isMinimized())) return;
    if (!noRoomPending_ && !noRoomMinimised_) {
        QMargins margins = frameMargins_;
        if (const std::optional<QMargins> extents =
                ui::FrameExtents(this, std::chrono::milliseconds(0)))
            margins = *extents;
        const std::optional<QRect> frame = ui::FrameOnScreen(this, margins);
        const ui::WindowPlacement now = ui::PlaceBesideMain(*this, *settleMain_, Gap);
        bool clear = frame && now.screen.contains(*frame);
        for (const QRect& r : now.avoid) clear = clear && !frame->intersects(r);
        if (clear) return;
    }
    const Decision d = Decide(*settleMain_);
    if (d.fit == Fit::None) {
        if (noRoomPending_) {
            quiet_.start();
        } else if (!noRoomMinimised_) {
            Apply(d);  // from now on it covers what it must least
            noRoomPending_ = true;
            quiet_.start();
        }
        return;
    }
    Apply(d);
    quiet_.stop();
    noRoomPending_ = false;
    minimiseWhenShown_ = false;
    if (std::exchange(noRoomMinimised_, false) || isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
}

// Where the window stood the last time on a screen of this size, in the layout it had then.
bool BoardWindow::ShowRemembered(const QScreen* screen) {
    const QVariant place = ui::Recall(screen, QStringLiteral("board"), QStringLiteral("place"));
    if (!place.isValid() || !place.canConvert<QPoint>()) return false;
    const double scale =
        ui::Recall(screen, QStringLiteral("board"), QStringLiteral("scale")).toDouble();
    if (scale > 0 && scale < 1) UseCompactLayout(scale);
    frameMargins_ = ui::FrameExtents(this, std::chrono::milliseconds(500)).value_or(QMargins());
    ui::MoveFrameTo(*this, place.toPoint(), frameMargins_);
    show();
    placed_ = true;
    if (!compact_ && ShowTimeline &&
        ui::Recall(screen, QStringLiteral("board"), QStringLiteral("timeline")).toBool())
        ShowTimeline->setChecked(true);
    return true;
}

void BoardWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    RememberSoon();
}

void BoardWindow::RememberSoon() {
    if (placed_ && ui::RemembersWindows()) remember_.start();
}

void BoardWindow::RememberNow() {
    if (!isVisible() || isMinimized()) return;
    const QScreen* s = screen();
    ui::Remember(s, QStringLiteral("board"), QStringLiteral("place"), pos());
    ui::Remember(s, QStringLiteral("board"), QStringLiteral("scale"),
                 compact_ ? view_->Scale() : 1.0);
    ui::Remember(s, QStringLiteral("board"), QStringLiteral("timeline"),
                 ShowTimeline && ShowTimeline->isChecked());
}

// The whole frame in the work area, where the X server has it: moved right and down as far as
// it must (its title bar first), then left and up, though never past the area's top left.
void BoardWindow::KeepOnScreen() {
    if (!screen()) return;
    const QRect area = ui::WorkArea(screen());
    QMargins margins = frameMargins_;
    if (const std::optional<QMargins> extents =
            ui::FrameExtents(this, std::chrono::milliseconds(0)))
        margins = *extents;
    const std::optional<QRect> frame = ui::FrameOnScreen(this, margins);
    if (!frame || area.isEmpty()) return;
    QPoint to = frame->topLeft();
    to.setX(std::max(area.left(), std::min(to.x(), area.right() + 1 - frame->width())));
    to.setY(std::max(area.top(), std::min(to.y(), area.bottom() + 1 - frame->height())));
    if (to != frame->topLeft()) move(to);
}

// On a desktop without panels (no taskbar reserves a part of the screen) a minimised window
// could not be brought back: there it comes back when the main window is activated. The one
// activation that hands the focus on from this window as it is minimised does not count.
void BoardWindow::ComeBackWith(QWidget& mainWindow) {
    const QScreen* screen = mainWindow.screen();
    if (mainWindow_ || !screen || ui::WorkArea(screen) != screen->geometry()) return;
    mainWindow_ = &mainWindow;
    mainWindow.installEventFilter(this);
}

// Unmapped (on another desktop, say) or covered whole, the window is off the screen although
// neither hidden nor minimised: it sleeps as if it were.
bool BoardWindow::eventFilter(QObject* watched, QEvent* event) {
    if (settleMain_) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::KeyPress) {
            EndSettling();  // the user is at work: the windows stay where they are
        } else if (watched == settleMain_ && type == QEvent::Move) {
            replace_.start();
        }
    }
    if (watched == watchedWindow_ && event->type() == QEvent::Expose) {
        const bool exposed = windowHandle() && windowHandle()->isExposed();
        if (exposed && checkPlace_) {
            checkPlace_ = false;
            KeepOnScreen();
        }
        if (exposed && std::exchange(minimiseWhenShown_, false))
            QTimer::singleShot(0, this, [this] { showMinimized(); });
        if (exposed != exposed_) {
            exposed_ = exposed;
            offScreen_.store(!OnScreen());
            if (OnScreen()) {
                Wake();
            } else {
                Sleep();
            }
        }
    }
    if (watched == mainWindow_ && event->type() == QEvent::WindowActivate) {
        const bool handOff = std::exchange(handOffPending_, false);
        if (isMinimized() && !handOff) {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            show();
            // A window manager may give the window it maps again the focus: it stays with the
            // main window.
            mainWindow_->activateWindow();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BoardWindow::closeEvent(QCloseEvent* event) {
    if (closesProgram_) {
        event->accept();
        QApplication::quit();
        return;
    }
    event->ignore();
    showMinimized();
}

void BoardWindow::SetClosesProgram() {
    closesProgram_ = true;
    setWindowFlag(Qt::WindowCloseButtonHint, true);
}

void BoardWindow::ShowOutsidePrograms(sim::BoardServer& server) {
    server_ = &server;
    outsideFrame_.setSingleShot(true);
    outsideFrame_.setTimerType(Qt::PreciseTimer);
    const qint64 frameNs = ui::FrameClock::FrameNs();
    outsideFrame_.setInterval(static_cast<int>((frameNs + 999'999) / 1'000'000));
    connect(&outsideFrame_, &QTimer::timeout, this, &BoardWindow::EndOutsideFrame);
    // The window looks at the board only while the board changes; a program that connects, or
    // ends, without a write wakes nothing there, so the server says so itself.
    server.SetViewListener([this] {
        if (outsidePosted_.exchange(true)) return;  // one queued look serves a burst
        // A member, not a lambda: the queued call then carries nothing of ours from the
        // server's thread to this one but the window it is for.
        QMetaObject::invokeMethod(this, &BoardWindow::ShowOutsidePosted, Qt::QueuedConnection);
    });
    ShowOutside();
}

// The first change after a quiet frame is shown at once; the window's looks at the board, or
// the frame's end, show those that follow.
void BoardWindow::ShowOutsidePosted() {
    if (display_.isActive() || outsideFrame_.isActive()) return;
    ShowOutsideHeld();
}

void BoardWindow::ShowOutsideHeld() {
    ShowOutside();
    outsideFrame_.start();
}

// The listener posts again only after the flag is down, and the generation is looked at after
// that: a change made in between is either seen here or posted.
void BoardWindow::EndOutsideFrame() {
    if (!server_ || display_.isActive()) return;  // each look shows the programs
    outsideFrame_.stop();
    outsidePosted_.store(false);
    if (outsideKnown_ && server_->ViewGeneration() == outsideGeneration_) return;
    outsidePosted_.store(true);
    ShowOutsideHeld();
}

// One line on the board, in the silk's colour, above the chips; empty until a program connects.
void BoardWindow::ShowOutside() {
    const std::uint64_t generation = server_->ViewGeneration();
    if (outsideKnown_ && generation == outsideGeneration_) return;  // nothing new: no lock taken
    outsideGeneration_ = generation;
    ++outsideReads_;
    const sim::BoardServer::ClientView now = server_->Clients();
    if (outsideKnown_ && now == outsideShown_) return;
    outsideKnown_ = true;
    outsideShown_ = now;
    if (now.pid == 0) {
        Outside->clear();
        return;
    }
    QString text = now.connected == 0 ? ui::Tr("Programa externo terminado: ")
                   : now.connected == 1
                       ? ui::Tr("Programa externo: ")
                       : ui::Tr("%1 programas externos, último: ").arg(now.connected);
    text += QStringLiteral("PID %1 (%2)").arg(now.pid).arg(QString::fromStdString(now.name));
    if (now.wrote) text += QStringLiteral("  OUT %1 = %2").arg(now.address).arg(now.value);
    Outside->setText(text);
}

}  // namespace board
