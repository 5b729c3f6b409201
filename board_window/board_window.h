#pragma once
// The simulated trainer board's own window, "Tarjeta simulada": the board as the simulator
// holds it (LEDs from the levels at the pins, not from what the panel believes), its DIP switch
// and ADC0804 input, and its two stepper motors. While the board changes it looks at the
// simulator once a screen frame and repaints only when something it shows has changed, so a
// port access costs nothing more than the simulator's own recording of it. When a look finds
// nothing changed, and while the window is minimised or hidden, it stops looking and sleeps; the
// board's next change wakes it (off the screen, only now and then, to follow the motors before
// their coil writes leave the simulator's log).
//
// The window lives as long as the program: it has no close box, and a close request (from a
// window manager that offers one anyway) minimises it. Alone on the screen (--board-only) it
// has a close box, which ends the program.
//
// While the board is shared with other programs, a line on the board names the outside
// program connected (its PID and name) and what it last wrote.

#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "board_window/board_view.h"
#include "sim_board/board_server.h"
#include "sim_board/signal_generator.h"
#include "sim_board/stepper_rotor.h"
#include "ui/language.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDial;
class QDoubleSpinBox;
class QLabel;
class QRadioButton;
class QScreen;

namespace port {
class SimBoard;
class PinRecorder;
}  // namespace port

namespace board {

class TimelinePanel;

class BoardWindow : public QWidget {
    Q_OBJECT
  public:
    static inline const QSize Size{600, 290};

    explicit BoardWindow(sim::SimBoard& sim);
    ~BoardWindow() override;

    static QString Caption() { return ui::Tr("Tarjeta simulada"); }

    // Shows the window beside the main window, without covering it or taking the focus: where
    // it stood the last time on a screen of this size, else in full where a side has room, else
    // drawn smaller (the board alone, at least MinScale) in the largest free strip. Where no
    // strip has room it starts minimised, and says so in the window.
    void ShowBeside(QWidget& mainWindow);
    // The lines on the terminal, in the lines' language, for a start on a desktop (not
    // offscreen) where the window cannot be placed (Wayland) or the screen has no room for it.
    static std::string CannotPlaceLine();
    static std::string NoRoomLine();

    // The smallest scale of the compact layout: the LEDs are still 8 pixels across.
    static constexpr qreal MinScale = 0.67;
    // The board alone, drawn at the scale, with a button that brings the controls back; or
    // the whole window as laid out.
    void UseCompactLayout(qreal scale);
    void UseFullLayout();
    bool Compact() const { return compact_; }

    // Shows the outside programs that the server lets reach the board. A program that comes or
    // goes is shown at once, also while nothing on the board changes (one that only reads, or
    // ends a while after its last write); the server must outlive the window or be told to stop
    // by the window's end, which the window does.
    void ShowOutsidePrograms(sim::BoardServer& server);
    // Changes of the programs are shown at most once a frame: the first at once, those that
    // follow within the frame together at its end (while the window looks at the board, at
    // its next look). OutsideReads() counts the looks at the server's list; EndOutsideFrame()
    // is what the frame's end does, for tests.
    int OutsideReads() const { return outsideReads_; }
    void EndOutsideFrame();
    // The window alone on the screen: a close box, which ends the program.
    void SetClosesProgram();

    // The converter, fed by the signal generator, drives the data inputs.
    void UseGenerator(const sim::SignalGenerator& generator);
    // The generator as the window's controls have set it (read on the window's thread, the one
    // that changes it).
    const sim::SignalGenerator& Generator() const { return generator_; }

    // Gives the window its timeline of the recorder's pins: the "Cronograma" toggle shows it
    // below the board, growing the window (board_timeline.cpp).
    void AttachTimeline(port::PinRecorder& recorder);
    TimelinePanel* Timeline() const { return timeline_; }

    // Brings the drawing up to date; the display timer calls it once a frame. Returns whether
    // anything shown changed (and so a repaint was asked for).
    bool Refresh();
    // Whether the display timer runs: the window is on the screen and the board is changing.
    bool Looking() const { return display_.isActive(); }
    const BoardShown& Shown() const { return view_->Shown(); }
    BoardView* View() const { return view_; }

    // ---- controls ----
    std::array<QRadioButton*, port::PortCount> PortChoice{};  // LPT1, LPT2, LPT3
    QRadioButton* DipDrives = nullptr;                        // "DIP switch"
    QRadioButton* ConverterDrives = nullptr;                  // "ADC0804"
    QRadioButton* KnobFeeds = nullptr;                        // "Perilla"
    QRadioButton* GeneratorFeeds = nullptr;                   // "Generador"
    QDial* Knob = nullptr;
    QLabel* KnobValue = nullptr;
    QComboBox* Form = nullptr;
    QDoubleSpinBox* Frequency = nullptr;
    QCheckBox* ShowTimeline = nullptr;    // "Cronograma", once a timeline is attached
    QLabel* Outside = nullptr;            // the outside program's line, over the board
    QAbstractButton* Controls = nullptr;  // "Controles": the compact layout's way back
    QLabel* NoRoom = nullptr;             // says that the screen has no room for the window

  protected:
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Look();            // the display timer's tick
    void LookAtFrameEnd();  // the display timer set for the next look
    void Wake();            // something changed: look now, and go on looking while on the screen
    void Sleep();           // stop looking until the board changes
    void Woken();           // the board changed while the window slept
    // On the screen: shown, not minimised, and exposed as far as the window system has told
    // (not unmapped, on another desktop or covered whole).
    bool OnScreen() const { return isVisible() && !isMinimized() && exposed_; }
    // The generator moves the converter's output, and so the drawing, all the time.
    bool ChangesByItself() const { return converterDrives_ && generatorFeeds_; }

    void CreateControls();
    void ApplyInputChoice();
    port::Byte ConverterOutput() const;
    BoardShown Take() const;
    void SetTimelineShown(bool shown);
    void ComeBackWith(QWidget& mainWindow);
    void FitInWorkArea();
    void KeepOnScreen();
    bool ShowRemembered(const QScreen* screen);
    enum class Fit { Whole, Scaled, None };
    struct Decision {
        Fit fit = Fit::None;
        QPoint place;  // the frame's upper-left corner
        qreal scale = 1.0;
        QMargins frame;
        QRect area;          // the work area it was decided for
        QList<QRect> avoid;  // the frames it keeps clear of, the main window's first
    };
    Decision Decide(QWidget& mainWindow);
    void Apply(const Decision& decision);
    void MinimiseForWantOfRoom();
    void SettleWith(QWidget& mainWindow);
    void EndSettling();
    void DecideAgain();
    void RememberSoon();
    void RememberNow();
    void ShowOutside();
    void ShowOutsidePosted();  // the server's queued call: a look at the programs connected
    void ShowOutsideHeld();    // a look now, and the frame's changes held to its end

    sim::SimBoard& sim_;
    sim::BoardMotors motors_;
    BoardView* view_ = nullptr;
    QTimer display_;
    // Set by the window's thread, read by the board's listener on whichever thread writes.
    std::atomic<bool> asleep_{true};
    std::atomic<bool> offScreen_{true};
    std::atomic<std::uint64_t> followedAt_{0};  // the write count the motors have followed to
    int shownPort_ = 0;
    bool converterDrives_ = false;
    bool generatorFeeds_ = false;
    port::Byte knob_ = 128;
    sim::SignalGenerator generator_;
    sim::BoardServer* server_ = nullptr;
    // A look at the outside programs is queued or held to the frame's end: the server's
    // listener posts nothing more.
    std::atomic<bool> outsidePosted_{false};
    QTimer outsideFrame_;  // the end of the frame that the last look began
    sim::BoardServer::ClientView outsideShown_;
    std::uint64_t outsideGeneration_ = 0;  // the server's ViewGeneration() at the last look
    bool outsideKnown_ = false;
    int outsideReads_ = 0;
    bool closesProgram_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    port::PinRecorder* recorder_ = nullptr;
    TimelinePanel* timeline_ = nullptr;
    std::optional<QPoint> placeBeforeTimeline_;  // where the window was before it grew
    QMargins frameMargins_;          // the window manager's frame around this window, once placed
    QWidget* mainWindow_ = nullptr;  // whose activation brings the minimised window back
    bool handOffPending_ = false;    // the next such activation is the focus handed on
    bool exposed_ = true;            // as the last expose event said
    QObject* watchedWindow_ = nullptr;  // whose expose events are followed
    QWidget* portsFrame_ = nullptr;
    QWidget* inputFrame_ = nullptr;
    bool compact_ = false;
    bool placed_ = false;             // placed on the screen: its moves are remembered from now on
    bool checkPlace_ = false;         // the frame is brought into the work area at the next expose
    bool minimiseWhenShown_ = false;  // started minimised for want of room
    QTimer remember_;                 // a move is remembered once the window has stopped moving
    // While the desktop settles after the start (SettleWith): the main window watched, the
    // next decision a moment after a change, and how long a want of room must stand.
    static constexpr std::chrono::milliseconds SettleTime{20000};
    static constexpr std::chrono::milliseconds QuietTime{1000};
    static constexpr std::chrono::milliseconds ReplaceDelay{100};
    QWidget* settleMain_ = nullptr;
    QTimer settle_;
    QTimer replace_;
    QTimer quiet_;
    bool noRoomPending_ = false;    // no room: minimised once the figure has stood QuietTime
    bool noRoomMinimised_ = false;  // minimised for want of room, not by the user
};

}  // namespace board
