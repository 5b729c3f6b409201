#include "board_window/timeline_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>

#include "record/pin_recorder.h"
#include "ui/language.h"

namespace board {
namespace {

const QColor GridColor(0x2C, 0x33, 0x3C);
const QColor TextColor(0xC8, 0xCC, 0xD0);
const QColor UnknownColor(0x78, 0x78, 0x78);
const QColor PointerColor(0xFF, 0xFF, 0xFF);
const QColor CursorAColor(0x40, 0xC0, 0xFF);
const QColor CursorBColor(0xFF, 0x90, 0x30);

// How a line stood in one column.
enum class Level { None, Low, High, Both, Unknown };

Level LevelIn(const ColumnLevels& c, int line) {
    if (!c.recorded) return Level::None;
    const bool high = (c.high >> line & 1u) != 0;
    const bool low = (c.low >> line & 1u) != 0;
    if (high && low) return Level::Both;
    if (high) return Level::High;
    if (low) return Level::Low;
    return (c.unknown & port::GroupOfLine(line)) ? Level::Unknown : Level::None;
}

// Whole milliseconds or seconds, as the divisions fall.
QString AxisText(std::uint64_t us) {
    if (us % 1000000 == 0) return QStringLiteral("%1 s").arg(us / 1000000);
    if (us % 1000 == 0) return QStringLiteral("%1 ms").arg(us / 1000);
    return TimelineView::TimeText(us);
}

QString ByteText(const std::optional<port::AllPins>& pins, int port) {
    if (!pins) return ui::Tr("sin datos");
    const port::PortPins& p = (*pins)[static_cast<std::size_t>(port)];
    QString text = QStringLiteral("D = ");
    if (p.Known(port::LineD0)) {
        text += QStringLiteral("%1 (&H%2)")
                    .arg(p.Data())
                    .arg(p.Data(), 2, 16, QLatin1Char('0'))
                    .toUpper();
    } else {
        text += QStringLiteral("?");
    }
    text += QStringLiteral("  C = ");
    if (p.Known(port::LineC0)) {
        for (int k = 3; k >= 0; --k) text += p.High(port::LineC0 + k) ? u'1' : u'0';
    } else {
        text += QStringLiteral("?");
    }
    return text;
}

}  // namespace

TimelineView::TimelineView(QWidget* parent, port::PinRecorder& recorder)
    : QWidget(parent), recorder_(recorder), lines_(port::DisplayedLines(recorder.HasStatus())) {
    setFixedSize(LabelWidth + PlotColumns + RightMargin,
                 Top + static_cast<int>(lines_.size()) * RowHeight + AxisHeight);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);  // its cursors move by keys too
    setAttribute(Qt::WA_OpaquePaintEvent);
    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    connect(&frame_, &QTimer::timeout, this, [this] { Frame(); });
    end_ = recorder_.Now();
    seenEnd_ = recorder_.History().End();
    // From any thread, with the recorder's lock held: only the first change after falling
    // asleep posts.
    recorder_.SetChangeListener([this] {
        if (asleep_.load(std::memory_order_relaxed) && asleep_.exchange(false))
            QMetaObject::invokeMethod(this, &TimelineView::Woken, Qt::QueuedConnection);
    });
}

TimelineView::~TimelineView() {
    recorder_.SetChangeListener({});  // waits for a call under way on another thread
}

void TimelineView::Wake() {
    asleep_.store(false);
    Woken();
}

void TimelineView::Woken() {
    if (paused_ || !isVisible()) return;
    if (!frame_.isActive()) Frame();
}

bool TimelineView::Exposed() const {
    const QWidget* top = window();
    const QWindow* handle = top ? top->windowHandle() : nullptr;
    return isVisible() && (handle == nullptr || handle->isExposed());
}

// The strip as drawn stays as it is when every change lies left of it, it shows no cursor and
// no pointer, and the board changes nothing by itself.
bool TimelineView::Still() const {
    const port::PinHistory& history = recorder_.History();
    if (history.Empty() || pointerX_ || (busy_ && busy_())) return false;
    const std::uint64_t last = history.At(history.End() - 1).Us();
    if (Scale().ColumnOf(last) >= FirstColumn()) return false;
    for (const std::optional<std::uint64_t>& cursor : {cursorA_, cursorB_}) {
        if (cursor && Scale().ColumnOf(*cursor) >= FirstColumn()) return false;
    }
    return true;
}

void TimelineView::SetPort(int port) {
    if (port == port_) return;
    port_ = port;
    Changed();
}

void TimelineView::SetPerDivision(std::uint64_t us) {
    if (us == 0 || us == perDivision_) return;
    perDivision_ = us;
    Changed();
}

void TimelineView::SetPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    if (!paused_) end_ = recorder_.Now();
    Changed();
}

std::int64_t TimelineView::FirstColumn() const {
    return Scale().ColumnOf(end_) - PlotColumns + 1;
}

std::uint64_t TimelineView::StartUs() const {
    return Scale().Start(FirstColumn());
}

int TimelineView::RowOf(int line) const {
    const auto it = std::find(lines_.begin(), lines_.end(), line);
    return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
}

int TimelineView::XOfTime(std::uint64_t us) const {
    const std::int64_t i = Scale().ColumnOf(us) - FirstColumn();
    if (i < 0 || i >= PlotColumns) return -1;
    return PlotLeft() + static_cast<int>(i);
}

std::optional<std::uint64_t> TimelineView::TimeAtX(int x) const {
    const int i = x - PlotLeft();
    if (i < 0 || i >= PlotColumns) return std::nullopt;
    const std::int64_t column = FirstColumn() + i;
    if (column < 0) return std::nullopt;
    const std::uint64_t us = Scale().Start(column);
    if (us > end_) return std::nullopt;
    return us;
}

QString TimelineView::TimeText(std::uint64_t us) {
    if (us < 1000) return QStringLiteral("%1 µs").arg(us);
    if (us < 1000000) return QStringLiteral("%1 ms").arg(static_cast<double>(us) / 1e3, 0, 'f', 3);
    return QStringLiteral("%1 s").arg(static_cast<double>(us) / 1e6, 0, 'f', 6);
}

QString TimelineView::PointerText() const {
    if (!pointerX_) return {};
    const std::optional<std::uint64_t> t = TimeAtX(*pointerX_);
    if (!t) return {};
    return QStringLiteral("t = %1  %2")
        .arg(TimeText(*t), ByteText(recorder_.History().PinsAt(*t), port_));
}

QString TimelineView::CursorText() const {
    if (!cursorA_) return {};
    QString text = QStringLiteral("A = %1").arg(TimeText(*cursorA_));
    if (cursorB_) {
        const std::uint64_t a = *cursorA_;
        const std::uint64_t b = *cursorB_;
        text += QStringLiteral("  B = %1  B - A = %2%3")
                    .arg(TimeText(b), b < a ? QStringLiteral("-") : QString(),
                         TimeText(b < a ? a - b : b - a));
    }
    return text;
}

QColor TimelineView::TraceColor(int line) {
    if (line < port::LineC0) return {0x30, 0xD0, 0x50};    // data: green
    if (line < port::LineDir) return {0xF0, 0xD0, 0x30};   // control: yellow
    if (line == port::LineDir) return {0x40, 0xB0, 0xF0};  // direction: blue
    return {0xE0, 0x70, 0xE0};                             // status: violet
}

QColor TimelineView::Background() {
    return {0x10, 0x14, 0x18};
}

// Everything shown waits for the next frame: a burst of pointer moves costs one repaint.
void TimelineView::Changed() {
    dirty_ = true;
    whole_ = true;
    UpdateTimer();
}

// The timer runs while there is something to draw: always while live, when paused only until
// the last change is painted.
void TimelineView::UpdateTimer() {
    const bool exposed = Exposed();
    const bool run = exposed && (paused_ ? dirty_ : !Still() || dirty_);
    if (!run) {
        frame_.stop();
        // Live and on the screen, the next change wakes it; off the screen, showing it does.
        if (!paused_ && exposed) {
            asleep_.store(true);
            // A change recorded since the last look found the strip still awake.
            if (recorder_.History().End() != seenEnd_ && asleep_.exchange(false))
                QMetaObject::invokeMethod(this, &TimelineView::Woken, Qt::QueuedConnection);
        }
        return;
    }
    asleep_.store(false);
    if (frame_.isActive()) return;
    // The next tick when the strip moves on by a column, but not within a frame of this one.
    qint64 ms = FrameMs;
    if (!paused_ && !dirty_) {
        const ColumnScale scale = Scale();
        const std::uint64_t next = scale.Start(scale.ColumnOf(end_) + 1);
        const std::uint64_t wait = next > end_ ? next - end_ : 0;
        ms = std::max<qint64>(FrameMs, static_cast<qint64>((wait + 999) / 1000));
    }
    frame_.start(static_cast<int>(ms));
}

void TimelineView::Frame() {
    frame_.stop();  // the next tick is set from this frame's time
    if (!paused_) {
        if (look_) {
            look_();
        } else {
            recorder_.Observe();
        }
        const std::uint64_t now = recorder_.Now();
        const std::uint64_t recorded = recorder_.History().End();
        // Drawn again when something was recorded, or when the strip moves on by a column and
        // that shows on it.
        const bool moved = Scale().ColumnOf(now) != Scale().ColumnOf(end_);
        const bool stillAsDrawn = !moved || Still();
        const std::int64_t first = FirstColumn();
        end_ = now;
        if (recorded != seenEnd_ || !stillAsDrawn) {
            // Only the newest columns change: what is drawn moves left, and the rest is drawn.
            if (!dirty_ && !whole_) ScrollBy(FirstColumn() - first);
            dirty_ = true;
        }
        seenEnd_ = recorded;
    }
    if (dirty_) {
        if (whole_) update();
        if (textChanged_) textChanged_();
    }
    dirty_ = false;
    whole_ = false;
    UpdateTimer();
}

int TimelineView::PlotBottom() const {
    return Top + static_cast<int>(lines_.size()) * RowHeight;
}

// The plot moves left by whole columns. Samples recorded since the last frame lie in its last
// column or later, so what changes is that column and the new ones, and the grid lines, which
// stay where they are on the strip while the traces move under them. With the pointer on the
// strip (its line stays too) the whole strip is drawn.
void TimelineView::ScrollBy(std::int64_t columns) {
    const QRect plot(PlotLeft(), Top, PlotColumns, PlotBottom() - Top + 1);
    // A hatched band would not meet its scrolled self: the brush's pattern keeps its place.
    if (columns >= PlotColumns || pointerX_ || unknownShown_) {
        whole_ = true;
        return;
    }
    const int k = static_cast<int>(columns);
    if (k > 0) scroll(-k, 0, plot);
    QRegion again(QRect(plot.right() - k, plot.top(), k + 1, plot.height()));
    for (int d = 0; d <= Divisions && k > 0; ++d) {
        const int x = std::max(plot.left(), plot.right() - d * PlotColumns / Divisions);
        again += QRect(x - k, plot.top(), k + 1, plot.height());
    }
    update(again & plot);
}

void TimelineView::showEvent(QShowEvent*) {
    // The window's exposure is followed from its first show on.
    QObject* handle = window()->windowHandle();
    if (handle && handle != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        handle->installEventFilter(this);
        watchedWindow_ = handle;
    }
    if (!paused_) end_ = recorder_.Now();
    dirty_ = true;
    whole_ = true;
    UpdateTimer();
}

void TimelineView::hideEvent(QHideEvent*) {
    frame_.stop();
    asleep_.store(false);  // showing it looks again
}

// The window came on the screen or went off it (minimised, unmapped, on another desktop,
// covered whole, as the window system tells).
bool TimelineView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ && event->type() == QEvent::Expose) {
        const bool exposed = Exposed();
        if (exposed && !frame_.isActive() && !paused_) {
            QMetaObject::invokeMethod(this, &TimelineView::Wake, Qt::QueuedConnection);
        } else if (!exposed) {
            frame_.stop();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TimelineView::mouseMoveEvent(QMouseEvent* event) {
    pointerX_ = event->position().toPoint().x();
    Changed();
}

void TimelineView::leaveEvent(QEvent*) {
    pointerX_.reset();
    Changed();
}

void TimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        cursorA_.reset();
        cursorB_.reset();
        nextIsB_ = false;
        Changed();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    const std::optional<std::uint64_t> t = TimeAtX(event->position().toPoint().x());
    if (!t) return;
    if (nextIsB_) {
        cursorB_ = t;
    } else {
        cursorA_ = t;
    }
    nextIsB_ = !nextIsB_;
    Changed();
}

// The keys do what the mouse does: the arrow keys move the cursor chosen (A at first, placed in
// the middle of the strip), by a column or, with Shift, by a division; Home and End take it to
// the strip's ends; A and B choose the cursor; Delete clears both. The pointer's reading follows
// the cursor moved, so the byte under it is read too.
void TimelineView::keyPressEvent(QKeyEvent* event) {
    const std::uint64_t start = StartUs();
    const std::uint64_t end = EndUs();
    const auto chosenCursor = [this]() -> std::optional<std::uint64_t>& {
        return keyMovesB_ ? cursorB_ : cursorA_;
    };
    const std::optional<std::uint64_t> chosen = chosenCursor();
    const auto place = [&](std::uint64_t t) {
        std::optional<std::uint64_t>& cursor = chosenCursor();
        cursor = std::clamp(t, start, end);
        nextIsB_ = !keyMovesB_;  // a click then places the other cursor
        const int x = XOfTime(*cursor);
        if (x >= 0) pointerX_ = x;
        Changed();
    };
    const std::uint64_t middle = start + (end - start) / 2;
    const std::uint64_t step = (event->modifiers() & Qt::ShiftModifier)
                                   ? perDivision_
                                   : std::max<std::uint64_t>(1, SpanUs() / PlotColumns);
    switch (event->key()) {
        case Qt::Key_Left:
            place(chosen ? (*chosen > step ? *chosen - step : 0) : middle);
            return;
        case Qt::Key_Right:
            place(chosen ? *chosen + step : middle);
            return;
        case Qt::Key_Home:
            place(start);
            return;
        case Qt::Key_End:
            place(end);
            return;
        case Qt::Key_A:
        case Qt::Key_B:
            keyMovesB_ = event->key() == Qt::Key_B;
            if (keyMovesB_ && !cursorA_) keyMovesB_ = false;  // B comes after A, as by clicks
            if (!chosenCursor()) place(middle);
            return;
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            cursorA_.reset();
            cursorB_.reset();
            nextIsB_ = false;
            keyMovesB_ = false;
            Changed();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

bool PaintTimeline(QPainter& p, const QFont& font, int width, const std::vector<int>& lines,
                   const std::vector<ColumnLevels>& columns, std::uint64_t perDivision) {
    using V = TimelineView;
    constexpr int Top = V::Top;
    constexpr int RowHeight = V::RowHeight;
    constexpr int LabelWidth = V::LabelWidth;
    constexpr int PlotColumns = V::PlotColumns;
    constexpr int Divisions = V::Divisions;
    constexpr int RightMargin = V::RightMargin;
    const int plotBottom = Top + static_cast<int>(lines.size()) * RowHeight;
    const int left = LabelWidth;

    // The grid: a line at each division, the rows' separations, and the axis labels, in time
    // before the right edge.
    QFont small = font;
    small.setPixelSize(10);
    p.setFont(small);
    std::vector<QLine> grid;
    for (int k = 0; k <= Divisions; ++k) {
        const int x = left + PlotColumns - 1 - k * PlotColumns / Divisions;
        grid.emplace_back(std::max(x, left), Top, std::max(x, left), plotBottom);
    }
    for (std::size_t r = 1; r < lines.size(); ++r) {
        const int y = Top + static_cast<int>(r) * RowHeight;
        grid.emplace_back(left, y, left + PlotColumns - 1, y);
    }
    p.setPen(GridColor);
    p.drawLines(grid.data(), static_cast<int>(grid.size()));
    p.setPen(TextColor);
    for (int k = 0; k <= Divisions; k += 2) {
        const int x = left + PlotColumns - 1 - k * PlotColumns / Divisions;
        const QString text =
            k == 0 ? QStringLiteral("0") : QStringLiteral("-") + AxisText(k * perDivision);
        const int w = p.fontMetrics().horizontalAdvance(text);
        p.drawText(std::clamp(x - w / 2, left, width - RightMargin - w), plotBottom + 12, text);
    }
    for (std::size_t r = 0; r < lines.size(); ++r) {
        p.setPen(V::TraceColor(lines[r]));
        p.drawText(QRect(4, Top + static_cast<int>(r) * RowHeight, LabelWidth - 8, RowHeight),
                   Qt::AlignVCenter | Qt::AlignLeft, QString::fromLatin1(port::LineName(lines[r])));
    }

    // The traces, column by column: a horizontal stroke where a line stood, a vertical one where
    // it changed between or within columns, a grey band where it is unknown.
    std::vector<QLine> strokes;
    std::vector<QRect> unknown;
    for (std::size_t r = 0; r < lines.size(); ++r) {
        const int line = lines[r];
        const int row = static_cast<int>(r);
        const int high = TimelineView::HighY(row);
        const int low = TimelineView::LowY(row);
        strokes.clear();
        Level previous = Level::None;
        int runStart = 0;
        auto endRun = [&](int x) {
            if (previous == Level::High || previous == Level::Low) {
                const int y = previous == Level::High ? high : low;
                strokes.emplace_back(left + runStart, y, left + x - 1, y);
            } else if (previous == Level::Unknown) {
                unknown.emplace_back(left + runStart, high, x - runStart, low - high + 1);
            }
        };
        for (int i = 0; i < PlotColumns; ++i) {
            const Level level = LevelIn(columns[static_cast<std::size_t>(i)], line);
            if (level == previous && level != Level::Both) continue;
            endRun(i);
            // (After a column where it changed, that column's stroke already joins the levels.)
            const bool wasLevel = previous == Level::High || previous == Level::Low;
            if (level == Level::Both ||
                (wasLevel && (level == Level::High || level == Level::Low))) {
                strokes.emplace_back(left + i, high, left + i, low);
            }
            previous = level;
            runStart = i;
        }
        endRun(PlotColumns);
        p.setPen(V::TraceColor(line));
        p.drawLines(strokes.data(), static_cast<int>(strokes.size()));
    }
    if (unknown.empty()) return false;
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(UnknownColor, Qt::BDiagPattern));
    p.drawRects(unknown.data(), static_cast<int>(unknown.size()));
    return true;
}

void TimelineView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Background());
    const int plotBottom = Top + static_cast<int>(lines_.size()) * RowHeight;
    unknownShown_ = PaintTimeline(
        p, font(), width(), lines_,
        cache_.Get(recorder_.History(), port_, Scale(), FirstColumn(), PlotColumns, end_),
        perDivision_);

    // Cursors and the pointer.
    auto cursor = [&](std::optional<std::uint64_t> t, const QColor& color, const QString& name) {
        if (!t) return;
        const int x = XOfTime(*t);
        if (x < 0) return;
        p.setPen(color);
        p.drawLine(x, Top, x, plotBottom);
        p.drawText(x + 2, Top + 9, name);
    };
    cursor(cursorA_, CursorAColor, QStringLiteral("A"));
    cursor(cursorB_, CursorBColor, QStringLiteral("B"));
    if (pointerX_ && TimeAtX(*pointerX_)) {
        p.setPen(QPen(PointerColor, 1, Qt::DotLine));
        p.drawLine(*pointerX_, Top, *pointerX_, plotBottom);
    }
}

}  // namespace board
