#pragma once
// The grapher window, Form2: plots the bytes read from the data lines of port 888 against time,
// one byte per timer tick. Controls keep the names of the layout; the handlers are flat
// sequences of drawing operations, property changes and port writes.

#include <QElapsedTimer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "grapher/grapher_state.h"
#include "grapher/sampler.h"
#include "grapher/sweep_log.h"
#include "ui/colors.h"
#include "ui/label.h"
#include "ui/plot_box.h"
#include "ui/text_box.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QTimer;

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
    Sampler* Timer1 = nullptr;              // sampling, 1 ms, on a thread of its own

    // ---- handlers ----
    void Command1_Click();  // "Inicio": clears the plot, draws the axes, starts sampling
    void Timer1_Timer();    // one sample read now, one segment of the trace
    // The samples that Timer1 has read since the last look, each drawn as its tick draws it, in
    // the order read. Every handler of the window runs it first, so what was read before a
    // click is drawn before the click's own work.
    void CatchUp();
    void Command2_Click();  // "Regresar": stops sampling, gives the port back, hides
    void Command3_Click();  // "Ayuda": shows or hides the help text

    // ---- the plot's menu and keys: timebase, hold, readout, export ----
    // None of these writes to the port; with none of them used the window behaves as above.
    SweepLog Sweeps;  // the samples of the sweep on the plot and of the last full sweep

    // The sample interval, one of SampleIntervalsMs. While sampling, the timer is re-armed and
    // a new sweep begins, so that a sweep has one timebase.
    void SetSampleInterval(int ms);
    // "Pausa" (Space with the plot focused): freezes the plot and the sampling; again, sampling
    // goes on.
    void TogglePause();
    bool Paused() const { return paused_; }
    // "Barrido único": the sweep that runs (or the next "Inicio"'s) stops at the right edge and
    // stays there; switched off while a sweep is held, sampling goes on with a new sweep.
    void SetSingleSweep(bool on);
    bool SingleSweep() const { return singleSweep_; }
    bool Held() const { return held_; }

    // "Guardar imagen…" (Ctrl+S) and "Guardar datos…" (Ctrl+E). Each asks for a file name and
    // writes the file whole or not at all; a failure is reported in a message box. Returns
    // whether a file was written.
    bool SaveImage();
    bool SaveData();
    // The plot's image as it is shown: one pixel per device pixel of the screen.
    QImage ShownImage() const;

    // Asks for the name of a file to save: the dialog's title, the suggested path and the filter.
    // An empty answer cancels. Tests replace the file dialog.
    using FileChooser = std::function<QString(const QString& title, const QString& suggested,
                                              const QString& filter)>;
    void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

    // The readout for a pixel of the plot's image: the sample under it (its number, its time
    // since the sweep began) and its value in decimal, hex and binary. Empty outside the sweep.
    QString ReadoutAt(QPoint imagePixel) const;
    // The state the plot's tooltip shows: interval, sweep length, running or paused.
    QString StateText() const;
    int ReadoutUpdates() const { return readoutUpdates_; }
    // Brings the readout up to date with the pointer's last place; pointer moves call it at
    // most once a frame.
    void ShowReadout();

    QMenu* PlotMenu = nullptr;
    QAction* PauseAction = nullptr;
    QAction* SingleSweepAction = nullptr;
    QAction* SaveImageAction = nullptr;
    QAction* SaveDataAction = nullptr;
    QActionGroup* IntervalActions = nullptr;
    QLabel* Readout = nullptr;  // small text at the plot's top edge, while the pointer is there

  signals:
    // The close box was used. The window is to be destroyed; no handler of the grapher runs.
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void ConnectHandlers();
    void CreatePlotTools();
    // Steps 2-7 of a tick, for a byte read at `readMs` on the steady clock (now, without it);
    // `late` for a byte that Timer1 read earlier.
    void DrawSample(port::Byte sample, std::optional<double> readMs, bool late);
    void Draw(const std::vector<Sampler::Reading>& readings);
    // The restart at the right edge, from a sample drawn late: as "Inicio", with the sampling
    // left as it is now (it may have been stopped since the byte was read).
    void RestartPlot(std::optional<double> atMs = std::nullopt);
    void BeginSweep(std::optional<double> atMs);  // from "Inicio", or its restart at a read
    void EndOfSweep();                            // a single sweep reached the right edge: hold it
    void SamplingStopped();                       // from "Regresar"
    void SyncActions();
    void ShowPlotMenu(QPoint globalPos);
    void PointerAt(QPoint widgetPos);
    bool SaveFile(bool picture);
    // Names for screen readers, the tab order, Enter and Escape.
    void DescribeControls();

    FileChooser chooseFile_;
    bool paused_ = false;
    bool singleSweep_ = false;
    bool held_ = false;
    QPoint pointer_;  // in the image's pixels
    bool pointerInside_ = false;
    QTimer* readoutTimer_ = nullptr;  // the next readout update, one frame after the last
    QElapsedTimer sinceReadout_;
    int readoutUpdates_ = 0;
};

}  // namespace grapher
