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

    // Shows the window beside the main window, without covering it or taking the focus.
    void ShowBeside(QWidget& mainWindow);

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
    QCheckBox* ShowTimeline = nullptr;  // "Cronograma", once a timeline is attached
    QLabel* Outside = nullptr;          // the outside program's line, over the board

  protected:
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
};

}  // namespace board
