/*
 * Draws a failed run as a PNG with two timeline strips over the same stretch of time: the pins the
 * program drove above, the values expected of it below. Draw first has Start make sure that a
 * QGuiApplication exists, since measuring and drawing text needs one. It then picks the time
 * window and a column scale, reduces the recorded changes and the expected spans to one entry per
 * picture column, and paints both strips with the same steps. The scale's column numbers do not
 * begin at the picture's edge, so placing anything means subtracting the window's first column.
 */
#include "check/picture.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QPainter>
#include <algorithm>
#include <clocale>
#include <cstdio>

#include "board_window/timeline_columns.h"
#include "board_window/timeline_view.h"
#include "record/pin_history.h"
#include "rt/said.h"

namespace check {
namespace {

using board::TimelineView;

constexpr int HeadingHeight = 16;
constexpr int LabelsHeight = 14;              // the expected values' bytes, over their segments
constexpr std::uint64_t ContextUs = 500'000;  // shown at least before and after what failed

// The divisions the picture can have, the board window's own ones.
constexpr std::uint64_t PerDivisionUs[] = {1000,    2000,    5000,     10000,    20000,
                                           50000,   100000,  200000,   500000,   1000000,
                                           2000000, 5000000, 10000000, 20000000, 60000000};

// Looks for the plugin file before Qt does, because the QGuiApplication constructor ends the whole
// process when it cannot load its platform plugin. The folder from the environment is tried first,
// then Qt's own plugin folder.
bool OffscreenPluginThere() {
    QStringList folders;
    const QByteArray own = qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!own.isEmpty()) folders << QString::fromLocal8Bit(own);
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    for (const QString& f : folders) {
        if (QFile::exists(f + QStringLiteral("/libqoffscreen.so"))) return true;
    }
    return false;
}

// The columns of what was expected: the lines in each span's mask at its value; the others are
// not drawn.
std::vector<board::ColumnLevels> ExpectedColumns(const RunResult& r, const board::ColumnScale& s,
                                                 std::int64_t first) {
    // Entries start out as not recorded, so columns that no span reaches stay empty.
    std::vector<board::ColumnLevels> columns(TimelineView::PlotColumns);
    for (const ExpectedSpan& e : r.expected) {
        // A span's end is exclusive, hence the - 1 below; the inner max keeps a span with toUs
        // equal to fromUs from ending before it starts. Such a span at column 10 fills columns 10
        // to 13.
        const std::int64_t from = s.ColumnOf(e.fromUs) - first;
        // At least a few columns, so that an expectation of one moment shows.
        const std::int64_t to =
            std::max(s.ColumnOf(std::max(e.toUs, e.fromUs + 1) - 1) - first, from + 3);
        // Only the loop's bounds are clipped to the plot, so a span that begins left of the window
        // still fills its visible part, and one wholly outside runs no iteration.
        for (std::int64_t c = std::max<std::int64_t>(from, 0);
             c <= std::min<std::int64_t>(to, TimelineView::PlotColumns - 1); ++c) {
            board::ColumnLevels& col = columns[static_cast<std::size_t>(c)];
            col.recorded = true;
            // With value 0x05 and mask 0x0F, high gains 0x05 and low gains 0x0A. Spans that share
            // a column are merged by the OR, so a line can end up with both bits set there.
            col.high |= e.value & e.mask;
            col.low |= ~e.value & e.mask;
        }
    }
    return columns;
}

// A band under each stretch where a line stands high, so that a high line cannot be taken for
// the low line of the row above.
void ShadeHigh(QPainter& p, const std::vector<int>& lines,
               const std::vector<board::ColumnLevels>& columns) {
    for (std::size_t r = 0; r < lines.size(); ++r) {
        const int line = lines[r];
        const int row = static_cast<int>(r);
        QColor colour = TimelineView::TraceColor(line);
        colour.setAlpha(70);
        int start = -1;
        // Runs one column past the plot: that extra step counts as not high and so closes a band
        // still open at the right edge.
        for (int c = 0; c <= TimelineView::PlotColumns; ++c) {
            bool high = false;
            if (c < TimelineView::PlotColumns) {
                const board::ColumnLevels& col = columns[static_cast<std::size_t>(c)];
                // A column in which the line was both high and low is left unshaded; only a steady
                // high counts.
                high = col.recorded && (col.high >> line & 1u) != 0 && (col.low >> line & 1u) == 0;
            }
            if (high && start < 0) start = c;
            if (!high && start >= 0) {
                p.fillRect(TimelineView::LabelWidth + start, TimelineView::HighY(row), c - start,
                           TimelineView::LowY(row) - TimelineView::HighY(row), colour);
                start = -1;
            }
        }
    }
}

// The axis in the run's own time, as the messages give it, over the timeline's own labels.
void AbsoluteAxis(QPainter& p, const QFont& font, int width, int plotBottom, std::uint64_t from,
                  std::uint64_t perDivision) {
    // Starts one pixel below plotBottom, so the timeline's bottom edge stays while its own labels
    // are painted over.
    p.fillRect(0, plotBottom + 1, width, TimelineView::AxisHeight - 1, TimelineView::Background());
    QFont small = font;
    small.setPixelSize(10);
    p.setFont(small);
    p.setPen(QColor(0xC8, 0xCC, 0xD0));
    for (int k = 0; k <= TimelineView::Divisions; k += 2) {
        // Multiplying before dividing keeps the rounding error under one pixel at each mark
        // instead of adding it up across the divisions.
        const int x =
            TimelineView::LabelWidth + k * TimelineView::PlotColumns / TimelineView::Divisions;
        const QString text =
            QString::fromStdString(SecondsText(from + static_cast<std::uint64_t>(k) * perDivision));
        const int w = p.fontMetrics().horizontalAdvance(text);
        // Centred on its mark, but pushed inwards at both ends so that the first and last labels
        // are not cut off.
        p.drawText(
            std::clamp(x - w / 2, TimelineView::LabelWidth, width - TimelineView::RightMargin - w),
            plotBottom + 12, text);
    }
}

}  // namespace

// Constructor and destructor are defined here because the header only forward-declares
// QGuiApplication, and the unique_ptr needs the complete type to destroy it.
Pictures::Pictures() = default;
Pictures::~Pictures() = default;

// Tries to bring Qt up once; later calls only report whether an application exists. One that was
// already there is used but not owned, and app_ then stays empty.
bool Pictures::Start() {
    if (tried_) return QGuiApplication::instance() != nullptr;
    tried_ = true;
    if (QGuiApplication::instance() != nullptr) return true;
    if (!OffscreenPluginThere()) return false;
    // The offscreen platform for this process's drawing alone; the programs checked and the
    // environment are left as they are.
    static int argc = 3;
    // QGuiApplication keeps references to argc and argv for its whole life and may remove the
    // options it recognises, so these are static and writable.
    static char name[] = "trainer-board-check";
    static char option[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    // Qt's notes on the way up (no runtime folder for this process) are not the report's.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    app_ = std::make_unique<QGuiApplication>(argc, argv);
    qInstallMessageHandler(previous);
    // Qt takes the user's locale; the report's numbers keep to their own format.
    std::setlocale(LC_NUMERIC, "C");
    return true;
}

// Needs r.failedAtUs to be set, as the window is built around it. Returns true only once the PNG
// has been written.
bool Pictures::Draw(const Scenario& scenario, const RunResult& r, const std::string& path) {
    if (!Start()) {
        if (!told_) {
            std::fputs(rt::Said("trainer-board-check: Qt's offscreen platform plugin is not "
                                "usable, so no pictures of the failures are drawn\n",
                                "trainer-board-check: el complemento de plataforma offscreen de "
                                "Qt no se puede usar, así que no se dibujan imágenes de los "
                                "fallos\n")
                           .c_str(),
                       stderr);
            told_ = true;
        }
        return false;
    }
    // The span shown: the failing step's expectations and the moment of the failure, with a
    // margin either side, on the smallest division that holds them.
    std::uint64_t from = r.failedAtUs;
    std::uint64_t to = r.failedAtUs;
    for (const ExpectedSpan& e : r.expected) {
        from = std::min(from, e.fromUs);
        to = std::max(to, e.toUs);
    }
    // A quarter of the span, but at least ContextUs. Expectations from 2,000,000 to 6,000,000 us
    // with the failure inside them give a margin of 1,000,000 and a window from 1,000,000 to
    // 7,000,000.
    const std::uint64_t margin = std::max<std::uint64_t>((to - from) / 4, ContextUs);
    // The times are unsigned, so a margin reaching before the run's start must stop at 0 rather
    // than wrap round.
    from = from > margin ? from - margin : 0;
    to += margin;
    // The largest division is the fallback for a span that none can hold; the window then still
    // starts at from and its end is cut off. The list must stay in ascending order for the loop to
    // find the smallest fit.
    std::uint64_t perDivision = PerDivisionUs[std::size(PerDivisionUs) - 1];
    for (std::uint64_t d : PerDivisionUs) {
        if (d * TimelineView::Divisions >= to - from) {
            perDivision = d;
            break;
        }
    }
    const board::ColumnScale scale(perDivision * TimelineView::Divisions,
                                   TimelineView::PlotColumns);
    const std::uint64_t end = from + perDivision * TimelineView::Divisions;
    // Chosen so that the column holding end is the last one of the plot.
    const std::int64_t first = scale.ColumnOf(end) - TimelineView::PlotColumns + 1;

    port::PinHistory history;
    for (const PinChange& c : r.changes) {
        // A run records one set of pins; the other two are entered as unknown.
        port::AllPins all{c.pins, port::UnknownPins, port::UnknownPins};
        history.Append(c.us, all);
    }
    // The last argument below is 0 for a run without changes, otherwise the later of the run's
    // duration and its last change, capped at now. With duration 3,000,000, last change 3,200,000
    // and end 5,000,000 it is 3,200,000.
    const std::uint64_t now = std::max(end, r.durationUs);
    const std::vector<board::ColumnLevels> seen = board::SummariseColumns(
        history, 0, scale, first, TimelineView::PlotColumns,
        std::min(now, r.changes.empty() ? 0 : std::max(r.durationUs, r.changes.back().us)));
    const std::vector<board::ColumnLevels> expected = ExpectedColumns(r, scale, first);

    const std::vector<int> lines = port::DisplayedLines(false);
    const int strip = TimelineView::Top + static_cast<int>(lines.size()) * TimelineView::RowHeight +
                      TimelineView::AxisHeight;
    const int width =
        TimelineView::LabelWidth + TimelineView::PlotColumns + TimelineView::RightMargin;
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    // The title and the message, wrapped to the picture's width, whole.
    const QString title =
        QString::fromStdString((scenario.name.empty() ? std::string() : scenario.name + ": ") +
                               r.program + "\n" + r.message);
    constexpr int Wrap = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    // The 10000 is only room to measure in. The width must match the one used in drawText below,
    // or the text would wrap differently from what was measured.
    const QRect titleRect =
        QFontMetrics(font).boundingRect(QRect(4, 2, width - 8, 10000), Wrap, title);
    // The 6 covers the 2 pixels above the text and leaves 4 below it.
    const int titleHeight = titleRect.height() + 6;
    const int height = titleHeight + 2 * (HeadingHeight + strip) + LabelsHeight;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(TimelineView::Background());
    QPainter p(&image);
    p.setFont(font);
    p.setPen(QColor(0xC8, 0xCC, 0xD0));
    p.drawText(QRect(4, 2, width - 8, titleHeight), Wrap, title);
    // Can lie outside the plot when the window was cut short, which stripAt checks before drawing
    // the line.
    const int failX =
        TimelineView::LabelWidth + static_cast<int>(scale.ColumnOf(r.failedAtUs) - first);
    const int plotBottom =
        TimelineView::Top + static_cast<int>(lines.size()) * TimelineView::RowHeight;
    // Paints one strip with its heading at top. The order matters: shading goes over the traces,
    // the axis over the timeline's labels, and the failure line over them all. save and restore
    // undo the translation, so the second strip's top is again measured from the image's edge.
    auto stripAt = [&](int top, const QString& heading,
                       const std::vector<board::ColumnLevels>& columns) {
        p.save();
        p.setPen(QColor(0xC8, 0xCC, 0xD0));
        p.setFont(font);
        p.drawText(QRect(4, top, width - 8, HeadingHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   heading);
        p.translate(0, top + HeadingHeight);
        board::PaintTimeline(p, font, width, lines, columns, perDivision);
        ShadeHigh(p, lines, columns);
        AbsoluteAxis(p, font, width, plotBottom, from, perDivision);
        if (failX >= TimelineView::LabelWidth && failX < width - TimelineView::RightMargin) {
            p.setPen(QPen(QColor(0xFF, 0x50, 0x50), 1, Qt::DashLine));
            p.drawLine(failX, TimelineView::Top, failX, plotBottom);
        }
        p.restore();
    };
    const QString span = QStringLiteral(" (%1 a %2; %3 por división)")
                             .arg(QString::fromStdString(SecondsText(from)),
                                  QString::fromStdString(SecondsText(end)),
                                  QString::fromStdString(DurationText(perDivision)));
    stripAt(titleHeight, QStringLiteral("Visto") + span, seen);
    // The row left free between the strips is where the value labels go.
    const int expectedTop = titleHeight + HeadingHeight + strip + LabelsHeight;
    stripAt(expectedTop, QStringLiteral("Esperado"), expected);
    // The byte each expected value writes, over its segment, between marks at its ends.
    p.setFont(font);
    const int labelsTop = expectedTop - LabelsHeight + 2;
    for (const ExpectedSpan& e : r.expected) {
        // Only spans covering exactly the eight low lines or exactly the four from LineC0 get a
        // label; other masks have no single number to show. Values are written in decimal, so 0x41
        // reads D=65.
        const bool data = e.mask == 0xFFu;
        const bool control = e.mask == 0x0Fu << port::LineC0;
        if (!data && !control) continue;
        const int value = static_cast<int>(data ? e.value : e.value >> port::LineC0);
        const std::int64_t a = std::max<std::int64_t>(scale.ColumnOf(e.fromUs) - first, 0);
        const std::int64_t b =
            std::min<std::int64_t>(scale.ColumnOf(std::max(e.toUs, e.fromUs + 1) - 1) - first,
                                   TimelineView::PlotColumns - 1);
        // A span left of the window has b below 0 after the subtraction, and one to the right has
        // a beyond the last column.
        if (b < 0 || a >= TimelineView::PlotColumns) continue;
        const int x0 = TimelineView::LabelWidth + static_cast<int>(a);
        const int x1 = TimelineView::LabelWidth + static_cast<int>(b);
        p.setPen(QColor(0x60, 0x66, 0x70));
        p.drawLine(x0, labelsTop, x0, labelsTop + LabelsHeight - 4);
        const QString text = QString::fromStdString((data ? "D=" : "C=") + std::to_string(value));
        const int w = p.fontMetrics().horizontalAdvance(text);
        // A label wider than its segment would run into its neighbour, so it is dropped, unless
        // there is only one span. With x0 100, x1 160 and w 30 it starts at 115.
        if (x1 - x0 >= w + 2 || r.expected.size() == 1) {
            p.setPen(QColor(0xE8, 0xEC, 0xF0));
            p.drawText(QRect((x0 + x1 - w) / 2, labelsTop, w + 2, LabelsHeight - 2),
                       Qt::AlignLeft | Qt::AlignVCenter, text);
        }
    }
    // The painter must let go of the image before it is saved.
    p.end();
    if (!image.save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr,
                     rt::SpanishLines() ? "trainer-board-check: no se puede escribir %s\n"
                                        : "trainer-board-check: cannot write %s\n",
                     path.c_str());
        return false;
    }
    return true;
}

}  // namespace check
