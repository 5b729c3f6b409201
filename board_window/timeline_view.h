#pragma once
// The timeline strip: the lines of the shown port against time, one row per line (D7-D0,
// C0-C3, S3-S7 where the board models them, and the data direction), as a logic analyser
// shows them. The right edge is now while it runs; it scrolls one pixel column at a time and
// repaints at most once a frame. Its timer ticks when the strip moves on by a column (at the
// chosen zoom), at most once a frame, and only while its window is on the screen (exposed).
// When nothing on it would change by scrolling (every change has left it, no cursor is on it
// and the pointer is away) it stops ticking; the next change the recorder records, or the
// board's own (Wake), starts it again. A line that changed within a column is drawn as a
// vertical stroke, so no pulse is lost however short. Under the pointer it reads the time and the
// data byte; two clicks put cursors A and B, and it reads the time between them. The keys move
// the cursors as well (keyPressEvent).

#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "board_window/timeline_columns.h"

class QPainter;

namespace port {
class PinRecorder;
}

namespace board {

class TimelineView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int Divisions = 10;
    static constexpr int LabelWidth = 36;
    static constexpr int PlotColumns = 550;  // 55 px a division
    static constexpr int RightMargin = 4;
    static constexpr int Top = 4;
    static constexpr int RowHeight = 14;
    static constexpr int AxisHeight = 16;
    static constexpr int FrameMs = 16;

    TimelineView(QWidget* parent, port::PinRecorder& recorder);
    ~TimelineView() override;

    void SetPort(int port);
    int Port() const { return port_; }
    void SetPerDivision(std::uint64_t us);
    std::uint64_t PerDivision() const { return perDivision_; }
    std::uint64_t SpanUs() const { return perDivision_ * Divisions; }
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }

    // The times at the left and right edges of the plot.
    std::uint64_t StartUs() const;
    std::uint64_t EndUs() const { return end_; }
    const std::vector<int>& Lines() const { return lines_; }

    // Places in the strip (the window test reads these pixels).
    int PlotLeft() const { return LabelWidth; }
    int RowOf(int line) const;  // row index of a line, -1 if not shown
    static int HighY(int row) { return Top + row * RowHeight + 2; }
    static int LowY(int row) { return Top + (row + 1) * RowHeight - 3; }
    int XOfTime(std::uint64_t us) const;  // -1 when outside the plot
    std::optional<std::uint64_t> TimeAtX(int x) const;

    // Cursors A and B, set by clicks (a third click moves A again); a right click clears them.
    std::optional<std::uint64_t> CursorA() const { return cursorA_; }
    std::optional<std::uint64_t> CursorB() const { return cursorB_; }
    // "t = … s  D = …" for the pointer's place, and the time from A to B.
    QString PointerText() const;
    QString CursorText() const;
    void OnTextChanged(std::function<void()> changed) { textChanged_ = std::move(changed); }

    // Takes the latest from the board and asks for a repaint; the frame timer calls it.
    void Frame();
    // How a frame takes its look at the board: the recorder's Observe, unless the owner gives
    // its own (the board window takes the board's lock around it, since another thread may
    // write the board's registers meanwhile).
    void SetLook(std::function<void()> look) { look_ = std::move(look); }
    // Whether the board changes by itself (the converter on the inputs): the strip then goes on
    // looking although no port access records anything.
    void SetBusy(std::function<bool()> busy) { busy_ = std::move(busy); }
    // Something on the board changed: look at once and go on ticking while on the screen.
    void Wake();
    // Whether the timer is to tick: shown, exposed, and something is to move or be drawn.
    bool Ticking() const { return frame_.isActive(); }
    // The wait before the next tick, in milliseconds.
    int TickIntervalMs() const { return frame_.interval(); }
    // Whether scrolling on would change nothing on the strip.
    bool Still() const;

    static QString TimeText(std::uint64_t us);

    // The colours of a line's trace and of the strip's background.
    static QColor TraceColor(int line);
    static QColor Background();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    ColumnScale Scale() const { return {SpanUs(), PlotColumns}; }
    std::int64_t FirstColumn() const;
    void Changed();
    void UpdateTimer();
    bool Exposed() const;
    int PlotBottom() const;
    void ScrollBy(std::int64_t columns);
    void Woken();

    port::PinRecorder& recorder_;
    std::vector<int> lines_;
    int port_ = 0;
    std::uint64_t perDivision_ = 50000;
    bool paused_ = false;
    bool dirty_ = true;
    std::uint64_t end_ = 0;
    ColumnCache cache_;
    QTimer frame_;               // single shot: the next column, or the next frame
    std::uint64_t seenEnd_ = 0;  // the history's End() at the last frame
    bool whole_ = true;          // the next repaint is of the whole strip
    bool unknownShown_ = false;  // the last paint drew an unknown band (its hatching)
    std::atomic<bool> asleep_{false};
    QObject* watchedWindow_ = nullptr;
    std::function<bool()> busy_;
    std::optional<int> pointerX_;
    std::optional<std::uint64_t> cursorA_;
    std::optional<std::uint64_t> cursorB_;
    bool nextIsB_ = false;
    bool keyMovesB_ = false;  // the cursor that the arrow keys move
    std::function<void()> textChanged_;
    std::function<void()> look_;
};

// The strip's grid, axis, labels and traces for columns already summarised, as the view paints
// them, on any paint device of the view's size; the background is the caller's. True when it drew
// a band of unknown levels.
bool PaintTimeline(QPainter& p, const QFont& font, int width, const std::vector<int>& lines,
                   const std::vector<ColumnLevels>& columns, std::uint64_t perDivision);

}  // namespace board
