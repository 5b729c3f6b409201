/*
 * Draws the simulated board in a window and follows it without polling while nothing changes.
 * While awake, a timer takes a snapshot of the board at each look and repaints when it differs
 * from the one shown; after a look without change the timer stops, and the board's change listener
 * wakes the window by a queued call. The atomics asleep_, offScreen_ and followedAt_ are what the
 * listener shares with the window's own thread. The controls choose the port shown and what drives
 * the data inputs, through a callback installed in the board.
 */
#include "board/board_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDial>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <algorithm>

#include "sim/sim_board.h"
#include "ui/colors.h"
#include "ui/frame.h"
#include "ui/frame_clock.h"

namespace board {
namespace {

constexpr int DisplayIntervalMs = 16;  // about 60 looks a second
// Off the screen the motors are followed after this many writes, well before they leave the log.
constexpr std::uint64_t FollowEvery = sim::SimBoard::WriteLogSize / 2;
constexpr int Gap = 8;  // between the main window and this one

// The generator's forms, in the order of sim::Waveform.
constexpr const char* FormNames[] = {"Senoidal", "Triangular", "Rampa", "Cuadrada", "Ruido"};

// The bytes run blue, green, red from the high end, so red is the lowest byte.
constexpr ui::VbColor Blue = 0x00FF0000;
constexpr ui::VbColor Red = 0x000000FF;

QRadioButton* Radio(QWidget* parent, const QString& caption, const QRect& rect) {
    auto* button = new QRadioButton(caption, parent);
    button->setGeometry(rect);
    return button;
}

}  // namespace

// CreateControls comes before ApplyInputChoice, which reads the radio buttons and enables the
// other controls.
BoardWindow::BoardWindow(sim::SimBoard& sim)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowMinimizeButtonHint),
      sim_(sim),
      motors_(sim) {
    setWindowTitle(Caption());
    setFixedSize(Size);
    ui::FrameClock::Start();  // its repaints at the screen's pace
    CreateControls();
    ApplyInputChoice();
    Refresh();
    display_.setInterval(DisplayIntervalMs);
    connect(&display_, &QTimer::timeout, this, &BoardWindow::Look);
    // The listener may run on the thread that writes, so it touches only atomics and the write
    // count and leaves widget work to Woken.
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

// Both callbacks capture this window, and the board is only referred to, so it may live on and
// call them.
BoardWindow::~BoardWindow() {
    sim_.SetChangeListener({});
    sim_.SetInputSource({});
}

void BoardWindow::Look() {
    if (Refresh() || ChangesByItself()) return;
    Sleep();
}

// Refreshes even off the screen, so the motors are followed in both cases. Once asleep_ is false
// the listener returns at once and the timer does the looking.
void BoardWindow::Wake() {
    Refresh();
    if (!OnScreen()) return;  // it looks again when it is shown
    asleep_.store(false);
    if (!display_.isActive()) display_.start();
}

void BoardWindow::Sleep() {
    display_.stop();
    // Set before the write count is compared: a later write finds it set in the listener, and the
    // exchange lets just one side post.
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
    // Off the screen the motors are followed without a repaint. followedAt_ is stored before
    // asleep_ is set again, or the listener would measure from the old count and post at once.
    motors_.Follow();
    followedAt_.store(sim_.WriteCount());
    asleep_.store(true);
}

void BoardWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Keeps OnScreen()'s answer where the listener can read it from another thread.
    offScreen_.store(!OnScreen());
    Wake();
}

void BoardWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Before Sleep, so that the listener already waits for FollowEvery writes when asleep_ becomes
    // true.
    offScreen_.store(true);
    Sleep();
}

void BoardWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    offScreen_.store(!OnScreen());
    if (OnScreen()) {
        Wake();
    } else {
        Sleep();
    }
}

// Starting values are set before the signals are connected, so ApplyInputChoice can't run while
// some controls are still null.
void BoardWindow::CreateControls() {
    view_ = new BoardView(this);
    view_->move(5, 5);
    view_->OnDipFlipped([this](port::Byte dip) {
        sim_.SetDip(dip);
        Wake();
    });

    auto* ports =
        new ui::Frame(this, QStringLiteral("Puerto mostrado"), QRect(5, 204, 130, 82), Blue);
    // A doubled ampersand shows as one; a single one would mark a shortcut key.
    const char* portCaptions[3] = {"LPT1 &&H378", "LPT2 &&H3BC", "LPT3 &&H278"};
    auto* portGroup = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        PortChoice[static_cast<std::size_t>(i)] =
            Radio(ports, QString::fromLatin1(portCaptions[i]), QRect(12, 18 + i * 20, 110, 18));
        // The id is the port's index, which idClicked hands to shownPort_.
        portGroup->addButton(PortChoice[static_cast<std::size_t>(i)], i);
    }
    PortChoice[0]->setChecked(true);
    connect(portGroup, &QButtonGroup::idClicked, this, [this](int index) {
        shownPort_ = index;
        Wake();
    });

    auto* input = new ui::Frame(this, QStringLiteral("Entrada del puerto de datos"),
                                QRect(140, 204, 455, 82), Red);
    // The four buttons share one parent, where Qt would let only one be checked; the two groups
    // keep source and feed separate choices.
    auto* sourceGroup = new QButtonGroup(this);
    DipDrives = Radio(input, QStringLiteral("DIP switch"), QRect(12, 22, 90, 18));
    ConverterDrives = Radio(input, QStringLiteral("ADC0804"), QRect(12, 48, 90, 18));
    sourceGroup->addButton(DipDrives);
    sourceGroup->addButton(ConverterDrives);
    DipDrives->setChecked(true);

    auto* feedGroup = new QButtonGroup(this);
    KnobFeeds = Radio(input, QStringLiteral("Perilla"), QRect(110, 22, 80, 18));
    GeneratorFeeds = Radio(input, QStringLiteral("Generador"), QRect(110, 48, 80, 18));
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

    auto* formLabel = new QLabel(QStringLiteral("Forma"), input);
    formLabel->setGeometry(290, 20, 60, 20);
    Form = new QComboBox(input);
    Form->setGeometry(352, 18, 94, 22);
    for (const char* name : FormNames) Form->addItem(QString::fromLatin1(name));
    auto* frequencyLabel = new QLabel(QStringLiteral("Frecuencia"), input);
    frequencyLabel->setGeometry(290, 48, 60, 20);
    Frequency = new QDoubleSpinBox(input);
    Frequency->setGeometry(352, 46, 94, 22);
    // Range and decimals come before the value, which the spin box clamps and rounds to them.
    Frequency->setRange(sim::SignalGenerator::MinHertz, sim::SignalGenerator::MaxHertz);
    Frequency->setDecimals(2);
    Frequency->setSingleStep(0.1);
    Frequency->setSuffix(QStringLiteral(" Hz"));
    Frequency->setValue(generator_.Hertz());

    // A choice toggles two buttons and so runs ApplyInputChoice twice; it reads the buttons
    // afresh, so the second run changes nothing.
    for (QRadioButton* choice : {DipDrives, ConverterDrives, KnobFeeds, GeneratorFeeds}) {
        connect(choice, &QRadioButton::toggled, this, [this] { ApplyInputChoice(); });
    }
    connect(Knob, &QDial::valueChanged, this, [this](int value) {
        knob_ = static_cast<port::Byte>(value);
        KnobValue->setText(QString::number(value));
        Wake();
    });
    connect(Form, &QComboBox::currentIndexChanged, this,
            [this](int index) { generator_.SetForm(static_cast<sim::Waveform>(index)); });
    connect(Frequency, &QDoubleSpinBox::valueChanged, this,
            [this](double hertz) { generator_.SetHertz(hertz); });
}

void BoardWindow::UseGenerator(const sim::SignalGenerator& generator) {
    generator_ = generator;
    {
        // Blocked so that the box's rounded figure isn't written back: 1.234 Hz shows as 1.23
        // while generator_ keeps 1.234.
        const QSignalBlocker blockForm(Form);
        const QSignalBlocker blockFrequency(Frequency);
        Form->setCurrentIndex(static_cast<int>(generator.Form()));
        Frequency->setValue(generator.Hertz());
    }
    // The feed is chosen first, so that a switch from the DIP switch to the converter doesn't pass
    // through the knob's value.
    GeneratorFeeds->setChecked(true);
    ConverterDrives->setChecked(true);
}

// What drives the data inputs: the DIP switch is the simulator's own default; the converter is
// put in its place as the input source.
void BoardWindow::ApplyInputChoice() {
    converterDrives_ = ConverterDrives->isChecked();
    generatorFeeds_ = GeneratorFeeds->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{KnobFeeds, GeneratorFeeds})
        w->setEnabled(converterDrives_);
    for (QWidget* w : std::initializer_list<QWidget*>{Knob, KnobValue})
        w->setEnabled(converterDrives_ && !generatorFeeds_);
    for (QWidget* w : std::initializer_list<QWidget*>{Form, Frequency})
        w->setEnabled(converterDrives_ && generatorFeeds_);
    if (converterDrives_) {
        // Evaluated at each call, so a turn of the knob or a new waveform needs no new source.
        sim_.SetInputSource([this] { return ConverterOutput(); });
    } else {
        sim_.SetInputSource({});
    }
    Wake();
}

port::Byte BoardWindow::ConverterOutput() const {
    if (!generatorFeeds_) return knob_;
    // A steady clock, so that setting the system's time doesn't make the signal jump.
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
    s.converterDrives = converterDrives_;
    // Zero while the DIP switch drives, or a running generator would make each snapshot differ and
    // keep the window awake.
    s.converterOutput = converterDrives_ ? ConverterOutput() : 0;
    s.motors = {motors_.Rotor(shownPort_, 0), motors_.Rotor(shownPort_, 1)};
    return s;
}

// Returns whether the picture changed, which Look takes as the reason to stay awake.
bool BoardWindow::Refresh() {
    if (!view_) return false;
    motors_.Follow();
    followedAt_.store(sim_.WriteCount());
    const BoardShown now = Take();
    if (now == view_->Shown()) return false;
    view_->SetShown(now);
    return true;
}

void BoardWindow::ShowBeside(QWidget& mainWindow) {
    const QRect main = mainWindow.frameGeometry();
    const QRect client = mainWindow.geometry();
    // This window's frame is not known before it is shown; take the main window's.
    const QMargins frame(client.left() - main.left(), client.top() - main.top(),
                         main.right() - client.right(), main.bottom() - client.bottom());
    const QSize outer = size().grownBy(frame);
    const QRect screen = mainWindow.screen() ? mainWindow.screen()->availableGeometry() : QRect();
    // QRect's right() is the last pixel inside: a frame at 100, 600 wide, ends at 699, so this
    // window starts at 708 with 8 pixels free.
    const QPoint candidates[] = {
        {main.right() + 1 + Gap, main.top()},              // right
        {main.left(), main.bottom() + 1 + Gap},            // below
        {main.left() - Gap - outer.width(), main.top()},   // left
        {main.left(), main.top() - Gap - outer.height()},  // above
    };
    QPoint place = candidates[0];
    bool fits = false;
    for (const QPoint& c : candidates) {
        if (screen.contains(QRect(c, outer))) {
            place = c;
            fits = true;
            break;
        }
    }
    if (!fits && !screen.isEmpty()) {
        // No free side: keep it on the screen; the main window stays in front.
        place.setX(std::clamp(place.x(), screen.left(),
                              std::max(screen.left(), screen.right() + 1 - outer.width())));
        // On a screen 700 high from 0, a window of 320 goes no lower than 380. For one of 800 the
        // limit would be -100; the inner max makes it 0, since clamp needs its bounds in order.
        place.setY(std::clamp(place.y(), screen.top(),
                              std::max(screen.top(), screen.bottom() + 1 - outer.height())));
    }
    move(place);
    setAttribute(Qt::WA_ShowWithoutActivating);
    show();
    mainWindow.raise();
    mainWindow.activateWindow();
}

void BoardWindow::closeEvent(QCloseEvent* event) {
    // Closing only minimizes, and the state change then puts the window to sleep through
    // changeEvent.
    event->ignore();
    showMinimized();
}

}  // namespace board
