// The board window's timeline: the column summaries it draws from (a pulse shorter than a
// column still shows; the kept columns of a scrolling strip equal a fresh summary), and the
// strip itself on a recorder with a test clock: its pixels, the pointer's and cursors'
// readings, "Pausa", the two exports, and the "Cronograma" toggle of the board window.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <fstream>
#include <sstream>

#include "board_window/board_window.h"
#include "board_window/timeline_columns.h"
#include "board_window/timeline_panel.h"
#include "board_window/timeline_view.h"
#include "record/pin_recorder.h"
#include "record/vcd.h"
#include "sim_board/board_lines.h"
#include "sim_board/sim_board.h"
#include "tests/support/sigrok.h"
#include "ui/file_export.h"
#include "ui/platform.h"

using board::ColumnLevels;
using board::ColumnScale;
using port::AllPins;
using port::PortPins;

namespace {

AllPins Lpt1(std::uint32_t levels, std::uint8_t unknown = 0) {
    return {PortPins{levels, unknown}, PortPins{}, PortPins{}};
}

struct SimRecorder {
    SimRecorder() {
        auto board = std::make_unique<sim::SimBoard>();
        sim = board.get();
        recorder = std::make_unique<port::PinRecorder>(
            std::move(board), std::chrono::steady_clock::now(),
            std::make_unique<sim::SimBoardLines>(*sim), [this] { return now; });
    }
    void OutAt(std::uint64_t us, std::uint16_t address, port::Byte value) {
        now = us;
        recorder->Out(address, value);
    }
    std::uint64_t now = 0;
    sim::SimBoard* sim = nullptr;
    std::unique_ptr<port::PinRecorder> recorder;
};

std::string TempPath(const std::string& name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "/timeline-" + info->name() + "-" + std::to_string(getpid()) +
           "-" + name;
}

}  // namespace

// 10 columns of 10 us each over [0, 100).
TEST(TimelineColumns, ShowEachLinesLevelsWithinEachColumn) {
    port::PinHistory h;
    h.Append(25, Lpt1(0x01));
    h.Append(40, Lpt1(0x03));
    h.Append(41, Lpt1(0x01));  // D1 high for one microsecond
    h.Append(60, Lpt1(0x01, port::UnknownControl));
    const ColumnScale scale(100, 10);
    const std::vector<ColumnLevels> c = board::SummariseColumns(h, 0, scale, -2, 12, 75);
    ASSERT_EQ(c.size(), 12u);
    struct Case {
        int index;  // into c: column index - (-2)
        bool recorded;
        std::uint32_t high;
        std::uint32_t lowOfD0D1;  // low & 3
        std::uint8_t unknown;
    };
    const Case cases[] = {
        {0, false, 0, 0, 0},      // column -2: before time 0
        {3, false, 0, 0, 0},      // [10, 20): before the first sample
        {4, true, 0x01, 0x2, 0},  // [20, 30): from 25 on
        {6, true, 0x03, 0x2, 0},  // [40, 50): D1 rose and fell within it
        {7, true, 0x01, 0x2, 0},  // [50, 60)
        {8, true, 0x01, 0x2, 2},  // [60, 70): control unknown from 60
        {9, true, 0x01, 0x2, 2},  // [70, 80): up to now, 75
        {10, false, 0, 0, 0},     // [80, 90): the future
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.index);
        const ColumnLevels& col = c[static_cast<std::size_t>(k.index)];
        EXPECT_EQ(col.recorded, k.recorded);
        EXPECT_EQ(col.high & 0xFFFF, k.high);
        EXPECT_EQ(col.low & 3, k.lowOfD0D1);
        EXPECT_EQ(col.unknown, k.unknown);
    }
    // The control lines are neither high nor low where unknown: low up to 60, then unknown.
    EXPECT_EQ(c[7].low >> port::LineC0 & 0x1F, 0x1Fu);
    EXPECT_EQ(c[8].low >> port::LineC0 & 0x1F, 0u);
}

// A strip that scrolls in real time keeps its complete columns; what it shows is always what a
// fresh summary of the same span shows.
TEST(TimelineColumns, TheKeptColumnsOfAScrollingStripEqualAFreshSummary) {
    port::PinHistory h;
    board::ColumnCache cache;
    const ColumnScale scale(10000, 550);
    std::uint32_t levels = 0;
    std::uint64_t now = 0;
    h.Append(0, Lpt1(0));
    for (int frame = 0; frame < 300; ++frame) {
        // Changes at uneven times, several in some columns.
        for (int k = 0; k < frame % 7; ++k) {
            now += static_cast<std::uint64_t>(3 + (frame * 13 + k * 29) % 41);
            levels = (levels * 5 + 3) & 0xFF;
            h.Append(now, Lpt1(levels));
        }
        now += 16;
        const std::int64_t first = scale.ColumnOf(now) - 550 + 1;
        const std::vector<ColumnLevels>& got = cache.Get(h, 0, scale, first, 550, now);
        const std::vector<ColumnLevels> want =
            board::SummariseColumns(h, 0, scale, first, 550, now);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(got[i], want[i])
                << "frame " << frame << " column " << first + static_cast<std::int64_t>(i) << ": "
                << got[i].recorded << " " << want[i].recorded;
        }
    }
}

class TimelineStrip : public ::testing::Test {
  protected:
    void SetUp() override {
        panel = std::make_unique<board::TimelinePanel>(nullptr, *r.recorder);
        panel->PerDivision->setCurrentIndex(0);  // 1 ms a division: 10 ms over 550 columns
        panel->show();
        view = panel->View;
        // D0 from 2 ms, then D1 from 5 ms; D7 high for one microsecond at 7 ms.
        r.OutAt(1000, 890, port::ControlIdle);
        r.OutAt(2000, 888, 0x01);
        r.OutAt(5000, 888, 0x02);
        r.OutAt(7000, 888, 0x82);
        r.OutAt(7001, 888, 0x02);
        r.now = 10000;
        view->Frame();
    }
    void TearDown() override { board::TimelinePanel::SetFileChooser({}); }

    QImage Strip() const { return view->grab().toImage(); }
    QColor At(const QImage& image, std::uint64_t us, int line, bool high) const {
        const int x = view->XOfTime(us);
        const int row = view->RowOf(line);
        return image.pixelColor(x, high ? view->HighY(row) : view->LowY(row));
    }
    void MoveTo(int x) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 20), view->mapToGlobal(QPointF(x, 20)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    void ClickAt(int x, Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, 20),
                          view->mapToGlobal(QPointF(x, 20)), button, button, Qt::NoModifier);
        QApplication::sendEvent(view, &press);
    }

    SimRecorder r;
    std::unique_ptr<board::TimelinePanel> panel;
    board::TimelineView* view = nullptr;
};

TEST_F(TimelineStrip, DrawsEachLineHighOrLowWhereItWasAndAShortPulseAsAStroke) {
    EXPECT_EQ(view->EndUs(), 10000u);
    // Column 550 holds 10 ms; the first of the 550 shown is column 1, from 19 us.
    EXPECT_EQ(view->StartUs(), 19u);
    const QImage image = Strip();
    const QColor data = board::TimelineView::TraceColor(port::LineD0);
    const QColor none = board::TimelineView::Background();
    struct Case {
        std::uint64_t us;
        int line;
        bool high;  // the level drawn
    };
    // (Times off the division lines: 1300 us is at x = 106, 3300 at 216, 6300 at 381, 8300
    // at 491.)
    const Case cases[] = {{1300, 0, false}, {3300, 0, true}, {3300, 1, false},
                          {6300, 0, false}, {6300, 1, true}, {8300, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.us << " D" << c.line);
        EXPECT_EQ(At(image, c.us, c.line, c.high), data);
        EXPECT_EQ(At(image, c.us, c.line, !c.high), none);
    }
    // The microsecond pulse of D7: one stroke from high to low in its column.
    const int x = view->XOfTime(7000);
    const int row = view->RowOf(7);
    for (int y = view->HighY(row); y <= view->LowY(row); ++y)
        EXPECT_EQ(image.pixelColor(x, y), data) << y;
    EXPECT_EQ(image.pixelColor(x + 1, view->HighY(row)), none);
    // The control lines, all low since ControlIdle, in their own colour.
    EXPECT_EQ(At(image, 3000, port::LineC0 + 2, false),
              board::TimelineView::TraceColor(port::LineC0));
}

TEST_F(TimelineStrip, ReadsTheTimeAndByteUnderThePointerAndTheTimeBetweenCursors) {
    const int x = view->XOfTime(6000);
    MoveTo(x);
    view->Frame();
    const std::uint64_t t = *view->TimeAtX(x);
    EXPECT_EQ(panel->PointerReading->text(),
              "Cursor: t = " + board::TimelineView::TimeText(t) + "  D = 2 (&H02)  C = 0000");
    ClickAt(view->XOfTime(2000));
    ClickAt(view->XOfTime(5000));
    view->Frame();
    const std::uint64_t a = *view->CursorA();
    const std::uint64_t b = *view->CursorB();
    EXPECT_LE(a, 2000u);
    EXPECT_GT(a + 19, 2000u);  // within the column, 18.2 us wide
    EXPECT_EQ(panel->CursorReading->text(),
              "A = " + board::TimelineView::TimeText(a) +
                  "  B = " + board::TimelineView::TimeText(b) +
                  "  B - A = " + board::TimelineView::TimeText(b - a));
    ClickAt(x, Qt::RightButton);
    EXPECT_FALSE(view->CursorA());
    EXPECT_FALSE(view->CursorB());
    MoveTo(2);  // over the labels
    view->Frame();
    EXPECT_EQ(panel->PointerReading->text(), "Cursor: fuera del cronograma");
}

TEST_F(TimelineStrip, PausaHoldsTheSpanWhileRecordingGoesOn) {
    panel->Pause->click();
    EXPECT_TRUE(view->Paused());
    r.OutAt(20000, 888, 0x04);
    view->Frame();
    EXPECT_EQ(view->EndUs(), 10000u);
    EXPECT_EQ(At(Strip(), 6000, 1, true), board::TimelineView::TraceColor(1));
    panel->Pause->click();
    r.now = 21000;
    view->Frame();
    EXPECT_EQ(view->EndUs(), 21000u);
    EXPECT_EQ(At(Strip(), 20500, 2, true), board::TimelineView::TraceColor(2));
}

TEST_F(TimelineStrip, TheTimePerDivisionRunsFromOneMillisecondToOneSecond) {
    QStringList items;
    for (int i = 0; i < panel->PerDivision->count(); ++i) items << panel->PerDivision->itemText(i);
    EXPECT_EQ(items,
              QStringList({"1 ms/div", "2 ms/div", "5 ms/div", "10 ms/div", "20 ms/div",
                           "50 ms/div", "100 ms/div", "200 ms/div", "500 ms/div", "1 s/div"}));
    panel->PerDivision->setCurrentIndex(9);
    EXPECT_EQ(view->SpanUs(), 10000000u);
}

TEST_F(TimelineStrip, SavesTheVisibleHistoryAsAVcdAndTheStripAsAPng) {
    const std::string vcd = TempPath("strip.vcd");
    const std::string png = TempPath("strip.png");
    QStringList asked;
    board::TimelinePanel::SetFileChooser(
        [&](const QString& caption, const QString&, const QString&) {
            asked << caption;
            return QString::fromStdString(caption.contains("VCD") ? vcd : png);
        });
    panel->SaveVcd->click();
    panel->SaveImage->click();
    EXPECT_EQ(asked, QStringList({"Guardar VCD…", "Guardar imagen…"}));
    std::ifstream in(vcd);
    std::stringstream text;
    text << in.rdbuf();
    // The date line aside, the file is the export of the span shown.
    const auto withoutDate = [](std::string s) { return s.substr(s.find("$version")); };
    EXPECT_EQ(withoutDate(text.str()),
              withoutDate(port::HistoryToVcd(r.recorder->History(), 0, view->StartUs(),
                                             view->EndUs(), true, "sim")));
    const QImage image(QString::fromStdString(png));
    EXPECT_EQ(image.size(), view->size());
    EXPECT_EQ(image.convertToFormat(QImage::Format_RGB32),
              Strip().convertToFormat(QImage::Format_RGB32));
    std::remove(vcd.c_str());
    std::remove(png.c_str());
}

// The simulated board's status lines have their rows, S3-S7 between the control lines and the
// direction. A switch of the 5-way switch flipped on the board shows on its row from the next
// frame's look on, and in the exported VCD on its wire, as sigrok-cli reads it.
TEST_F(TimelineStrip, AStatusSwitchFlippedShowsOnItsRowAndInTheVcd) {
    const std::vector<int> rows = view->Lines();
    ASSERT_EQ(rows.size(), 18u);
    for (int s = 3; s <= 7; ++s) {
        SCOPED_TRACE(s);
        const int line = port::LineS3 + s - 3;
        EXPECT_EQ(view->RowOf(line), 12 + s - 3);
        EXPECT_EQ(port::LineName(line), "S" + std::to_string(s));
    }
    EXPECT_EQ(view->RowOf(port::LineDir), 17);

    const int s6 = port::LineS3 + 3;  // pin 10, ACK: switch 2
    r.now = 15000;
    r.sim->SetStatusSwitch(0x08);
    view->Frame();
    r.now = 20000;
    view->Frame();
    const QImage image = Strip();
    const QColor status = board::TimelineView::TraceColor(port::LineS3);
    const QColor none = board::TimelineView::Background();
    EXPECT_NE(status, board::TimelineView::TraceColor(port::LineC0));
    struct Case {
        std::uint64_t us;
        int line;
        bool high;
    };
    const Case cases[] = {{13300, s6, false},
                          {17300, s6, true},
                          {17300, s6 + 1, false},
                          {17300, s6 - 1, false},
                          {13300, port::LineS3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.us << " line " << c.line);
        EXPECT_EQ(At(image, c.us, c.line, c.high), status);
        EXPECT_EQ(At(image, c.us, c.line, !c.high), none);
    }

    const std::string vcd = TempPath("status.vcd");
    board::TimelinePanel::SetFileChooser([&](const QString&, const QString&, const QString&) {
        return QString::fromStdString(vcd);
    });
    panel->SaveVcd->click();
    const std::uint64_t from = view->StartUs();
    ASSERT_LT(from, 15000u);
    const std::vector<std::string> got =
        testing_support::SigrokSamples(vcd, "LPT1_S3,LPT1_S4,LPT1_S5,LPT1_S6,LPT1_S7");
    ASSERT_EQ(got.size(), view->EndUs() - from);
    EXPECT_EQ(got.front(), "00000");
    EXPECT_EQ(got[15000 - from - 1], "00000");
    EXPECT_EQ(got[15000 - from], "00010");
    EXPECT_EQ(got.back(), "00010");
    std::remove(vcd.c_str());
}

TEST(BoardWindowTimeline, CronogramaShowsTheStripOfTheShownPortBelowTheBoard) {
    SimRecorder r;
    board::BoardWindow window(*r.sim);
    EXPECT_EQ(window.ShowTimeline, nullptr);  // no toggle without a recorder
    window.AttachTimeline(*r.recorder);
    ASSERT_NE(window.ShowTimeline, nullptr);
    EXPECT_EQ(window.ShowTimeline->text(), "Cronograma");
    EXPECT_FALSE(window.ShowTimeline->isChecked());
    window.show();
    EXPECT_EQ(window.size(), board::BoardWindow::Size);
    EXPECT_FALSE(window.Timeline()->isVisible());
    window.ShowTimeline->click();
    EXPECT_TRUE(window.Timeline()->isVisible());
    EXPECT_EQ(window.size(), QSize(600, 290 + window.Timeline()->height()));
    EXPECT_EQ(window.Timeline()->geometry().top(), 290);
    window.PortChoice[2]->click();
    EXPECT_EQ(window.Timeline()->View->Port(), 2);
    window.ShowTimeline->click();
    EXPECT_FALSE(window.Timeline()->isVisible());
    EXPECT_EQ(window.size(), board::BoardWindow::Size);
}

namespace {
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};
}  // namespace

// Pointer moves and new samples only mark the strip for the next frame: a burst of them costs
// one repaint, not one each.
TEST_F(TimelineStrip, ABurstOfChangesCostsOneRepaint) {
    QApplication::processEvents();
    PaintCounter counter;
    view->installEventFilter(&counter);
    for (int i = 0; i < 50; ++i) {
        MoveTo(100 + i);
        r.OutAt(10000 + static_cast<std::uint64_t>(i), 888, static_cast<port::Byte>(i));
    }
    QApplication::processEvents();
    EXPECT_LE(counter.paints, 1);
    view->Frame();
    // The repaint reaches the screen at the next frame of the window's frame clock.
    QElapsedTimer waited;
    waited.start();
    while (counter.paints == 0 && waited.elapsed() < 1000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_GE(counter.paints, 1);
    EXPECT_LE(counter.paints, 2);
    view->removeEventFilter(&counter);
}

// A VCD that cannot be written says why in the windows' language, not in QFile's English.
TEST_F(TimelineStrip, AFailedSaveSaysWhyInSpanish) {
    std::vector<QString> boxes;
    ui::SetPlatformHooks({[&](const QString& text) { boxes.push_back(text); }, {}, {}, {}});
    const QString folder = QString::fromStdString(TempPath("a-folder"));
    ::mkdir(folder.toLocal8Bit().constData(), 0700);
    const std::pair<QString, const char*> cases[] = {
        {QStringLiteral("/nonexistent-folder/strip.vcd"), "la carpeta no existe"},
        {folder, "ya existe una carpeta con ese nombre"},
        {QStringLiteral("/dev/full"), "no queda espacio en el disco"},
    };
    for (const auto& [path, reason] : cases) {
        boxes.clear();
        EXPECT_FALSE(panel->WriteVcd(path)) << path.toStdString();
        ASSERT_EQ(boxes.size(), 1u) << path.toStdString();
        EXPECT_EQ(boxes[0], ui::SaveFailedText(path, QString::fromUtf8(reason)));
    }
    // A device chosen as the target is written into, never replaced by a file of the same name.
    struct stat full {};
    ASSERT_EQ(::stat("/dev/full", &full), 0);
    EXPECT_TRUE(S_ISCHR(full.st_mode));
    ::rmdir(folder.toLocal8Bit().constData());
    ui::SetPlatformHooks({});
}

namespace {

// The cursors by keys: an arrow places A in the middle and moves it a column (Shift: a
// division), Home and End take it to the edges, B chooses the second cursor, Delete clears them;
// the pointer's reading follows the cursor moved.
TEST_F(TimelineStrip, TheCursorsMoveByKeys) {
    EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
    const auto key = [this](int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, k, modifiers);
        QApplication::sendEvent(view, &press);
        view->Frame();
    };
    const std::uint64_t column = view->SpanUs() / board::TimelineView::PlotColumns;
    key(Qt::Key_Right);
    ASSERT_TRUE(view->CursorA());
    const std::uint64_t middle = *view->CursorA();
    EXPECT_NEAR(static_cast<double>(middle), (view->StartUs() + view->EndUs()) / 2.0, 1.0);
    key(Qt::Key_Right);
    EXPECT_EQ(*view->CursorA(), middle + column);
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(*view->CursorA(), middle + column - view->PerDivision());
    key(Qt::Key_Home);
    EXPECT_EQ(*view->CursorA(), view->StartUs());
    EXPECT_TRUE(panel->PointerReading->text().startsWith(QStringLiteral("Cursor: t = ")));
    key(Qt::Key_B);
    ASSERT_TRUE(view->CursorB());
    key(Qt::Key_End);
    EXPECT_EQ(*view->CursorB(), view->EndUs());
    EXPECT_EQ(*view->CursorA(), view->StartUs());
    EXPECT_TRUE(panel->CursorReading->text().contains(QStringLiteral("B - A = ")));
    key(Qt::Key_Delete);
    EXPECT_FALSE(view->CursorA());
    EXPECT_FALSE(view->CursorB());
}

// The timeline is a group named as its toggle, its scale labelled by its label.
TEST_F(TimelineStrip, TheGroupAndTheScaleAreNamedByTheirLabels) {
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(panel.get());
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Cronograma"));
    // The combo box's name on this platform is its value, as Qt gives it; its label comes with
    // it as the "labelled by" relation, which a screen reader reads first.
    QAccessibleInterface* scale = QAccessible::queryAccessibleInterface(panel->PerDivision);
    QStringList labels;
    for (const auto& [label, relation] : scale->relations(QAccessible::Label))
        labels << label->text(QAccessible::Name);
    EXPECT_EQ(labels, QStringList{QStringLiteral("Escala")});
    EXPECT_FALSE(
        QAccessible::queryAccessibleInterface(view)->text(QAccessible::Description).isEmpty());
}

}  // namespace
