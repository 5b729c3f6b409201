// Files written whole or not at all: the numbered files of a trace and a VCD cut at a size,
// the size options and the length of a quoted value, and the board window's exports, which
// leave nothing on a failure (a full disk: a small tmpfs, as root) and say why in Spanish.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/options.h"
#include "board_window/timeline_panel.h"
#include "port/trace.h"
#include "record/pin_recorder.h"
#include "record/vcd.h"
#include "sim_board/board_lines.h"
#include "sim_board/sim_board.h"
#include "tests/support/panel_fixture.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sigrok.h"

namespace {

using Scratch = testing_support::ScratchFolder;
using testing_support::ReadAll;

TEST(NumberedPath, TheNumberGoesBeforeTheExtension) {
    struct Case {
        const char* path;
        int n;
        const char* numbered;
    };
    // Number 0 leaves the path as it is. A dot in a folder's name (/a.d/trace) or at the start of
    // the file's name (/a/.trace) begins no extension, so there the number goes at the end.
    const Case cases[] = {
        {"trace.txt", 0, "trace.txt"},
        {"trace.txt", 1, "trace.1.txt"},
        {"/a/b/pins.vcd", 12, "/a/b/pins.12.vcd"},
        {"trace", 2, "trace.2"},
        {"/a.d/trace", 1, "/a.d/trace.1"},
        {"/a/.trace", 3, "/a/.trace.3"},
    };
    for (const Case& c : cases) EXPECT_EQ(port::NumberedPath(c.path, c.n), c.numbered) << c.path;
}

// A trace cut at 64K: every file within the limit, no line split, every line there in order.
TEST(TraceLimit, GoesOnInNumberedFilesWithEveryLineInOrder) {
    Scratch scratch;
    const std::string path = scratch / "trace.txt";
    constexpr std::uint64_t Limit = 64 * 1024;
    constexpr int Lines = 10000;
    // Two runs: the second appends after the first, past the files the first filled.
    for (int run = 0; run < 2; ++run) {
        port::TraceFile trace(path, std::chrono::steady_clock::now(), Limit);
        for (int i = run * Lines / 2; i < (run + 1) * Lines / 2; ++i)
            trace.WriteOut(888, static_cast<std::uint8_t>(i % 256));
    }
    std::vector<std::string> names = scratch.Names();
    ASSERT_GE(names.size(), 3u);
    int count = 0;
    for (std::size_t n = 0; n < names.size(); ++n) {
        // The listing serves for the count alone: sorted as text, trace.1.txt comes before
        // trace.txt. Building each name from its number also finds a gap, since a missing file
        // reads as empty.
        const std::string file = port::NumberedPath(path, static_cast<int>(n));
        SCOPED_TRACE(file);
        const std::string text = ReadAll(file);
        ASSERT_FALSE(text.empty());
        EXPECT_LE(text.size(), Limit);
        EXPECT_EQ(text.back(), '\n');
        std::istringstream lines(text);
        // Cutting at the first space drops the time stamp. The count runs on from file to file, so
        // a line lost, repeated or out of place at a cut shows as a wrong value.
        for (std::string line; std::getline(lines, line); ++count)
            ASSERT_EQ(line.substr(line.find(' ') + 1), "OUT 888 " + std::to_string(count % 256));
    }
    // Lines missing from the very end break no sequence, so the total is needed to notice them.
    EXPECT_EQ(count, Lines);
}

// A VCD cut at 64K: each file a whole dump with its own header, ended by a time stamp; the
// next starts from the levels the last one ended with.
TEST(VcdLimit, EachNumberedFileIsAWholeDump) {
    Scratch scratch;
    const std::string path = scratch / "pins.vcd";
    constexpr std::uint64_t Limit = 64 * 1024;
    std::uint64_t now = 0;
    auto board = std::make_unique<sim::SimBoard>();
    // The recorder takes ownership of the board below. Moving the unique_ptr does not move the
    // board itself, so this pointer holds as long as the recorder lives.
    sim::SimBoard* sim = board.get();
    {
        port::PinRecorder recorder(std::move(board), std::chrono::steady_clock::now(),
                                   std::make_unique<sim::SimBoardLines>(*sim),
                                   [&now] { return now; });
        recorder.RecordTo(
            std::make_unique<port::VcdFile>(path, std::chrono::steady_clock::now(), Limit), "sim");
        // Write i happens at (i + 1) * 10 us, from 10 to 200000. Consecutive values differ in
        // their lowest bit, which is why D0 changes with each write.
        for (int i = 0; i < 20000; ++i) {
            now = static_cast<std::uint64_t>(i + 1) * 10;
            recorder.Out(888, static_cast<std::uint8_t>(i));
        }
        // The closing stamp is 200010, which gives the last level its 10 us too. The recorder is
        // gone at the end of this block, before the files are read.
        recorder.Vcd()->Finish(now + 10);
    }
    const std::vector<std::string> names = scratch.Names();
    ASSERT_GE(names.size(), 3u);
    std::uint64_t lastEnd = 0;
    for (std::size_t n = 0; n < names.size(); ++n) {
        const std::string file = port::NumberedPath(path, static_cast<int>(n));
        SCOPED_TRACE(file);
        const std::string text = ReadAll(file);
        EXPECT_LE(text.size(), Limit);
        EXPECT_EQ(text.rfind("$date", 0), 0u);
        const std::size_t definitions = text.find("$enddefinitions $end\n#");
        ASSERT_NE(definitions, std::string::npos);
        // The text searched for is 22 characters long with its newline and '#', so the number
        // starts right after it. stoull stops at the end of that line.
        const std::uint64_t first = std::stoull(text.substr(definitions + 22));
        EXPECT_EQ(first, lastEnd) << "starts where the one before ended";
        // The search starts before the closing newline, so it finds the one that precedes the last
        // line. The '#' is then at lastLine + 1 and the digits at lastLine + 2.
        const std::size_t lastLine = text.rfind('\n', text.size() - 2);
        ASSERT_EQ(text[lastLine + 1], '#');
        lastEnd = std::stoull(text.substr(lastLine + 2));
        // A reader written elsewhere opens it alone: D0 toggles with every write, each 10 us.
        const std::vector<std::string> d0 = testing_support::SigrokSamples(file, "LPT1_D0");
        // There is one sample per microsecond, so a dump from 0 to 1000 has 1000 samples.
        ASSERT_EQ(d0.size(), lastEnd - first);
        std::size_t changes = 0;
        for (std::size_t i = 1; i < d0.size(); ++i) changes += d0[i] != d0[i - 1] ? 1 : 0;
        // A level lasts 10 samples, but a cut may fall next to a change, so the ends get some
        // room: 1000 samples may hold 98 to 101 changes.
        EXPECT_GE(changes + 2, d0.size() / 10);
        EXPECT_LE(changes, d0.size() / 10 + 1);
    }
    EXPECT_EQ(lastEnd, now + 10);
}

TEST(SizeOptions, SizesAndTheirRefusals) {
    struct Case {
        std::vector<std::string> args;
        std::uint64_t trace;
        std::uint64_t vcd;
        std::string error;
    };
    const std::string badTrace =
        ": give a size of at least 64K, e.g. --trace-max=10M (K, M, G: 1024, 1024^2, 1024^3 "
        "bytes)";
    // A bare number is in bytes, so 70000 passes the minimum of 65536 while 63K, 64512, does not.
    // The suffix may be lower case, as in 2g. 99999999999999 fits in 64 bits, but times 1024^3 it
    // does not, so the multiplication has to be checked as well as the digits.
    const Case cases[] = {
        {{"--trace=t", "--trace-max=10M"}, 10u << 20, 0, ""},
        {{"--vcd=v", "--vcd-max=64K"}, 0, 64u << 10, ""},
        {{"--vcd=v", "--vcd-max=2g"}, 0, 2ull << 30, ""},
        {{"--trace=t", "--trace-max=70000"}, 70000, 0, ""},
        {{"--trace=t", "--trace-max=63K"}, 0, 0, "bad value in --trace-max=63K" + badTrace},
        {{"--trace=t", "--trace-max=10"}, 0, 0, "bad value in --trace-max=10" + badTrace},
        {{"--trace=t", "--trace-max=1X"}, 0, 0, "bad value in --trace-max=1X" + badTrace},
        {{"--trace=t", "--trace-max=-1M"}, 0, 0, "bad value in --trace-max=-1M" + badTrace},
        {{"--trace=t", "--trace-max=99999999999999G"},
         0,
         0,
         "bad value in --trace-max=99999999999999G" + badTrace},
        {{"--trace-max=10M"}, 0, 0, "--trace-max limits the trace's files: add --trace=FILE"},
        {{"--vcd-max=10M"}, 0, 0, "--vcd-max limits the VCD's files: add --vcd=FILE"},
        {{"--trace=t", "--trace-max=1M", "--trace-max=2M"},
         0,
         0,
         "--trace-max is given twice: give it once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const app::ParsedOptions p = app::ParseOptions(c.args);
        EXPECT_EQ(p.error, c.error);
        // The sizes in the refused rows are fillers that are not compared. In an accepted row, the
        // 0 says that the limit not given stays 0.
        if (c.error.empty()) {
            EXPECT_EQ(p.options.traceMax, c.trace);
            EXPECT_EQ(p.options.vcdMax, c.vcd);
        }
    }
}

// A huge value is quoted cut, with its length, wherever the message quotes it.
TEST(OptionMessages, AHugeValueIsQuotedCut) {
    const std::string huge(100000, 'x');
    const std::string cut = std::string(64, 'x') + "... (100000 characters)";
    struct Case {
        std::string arg;
        std::string error;
    };
    // Each quoted text is cut to its own first 64 characters, prefix included: "--port=" takes 7
    // and leaves 57 x's, "--" takes 2 and leaves 62. The length in brackets is that of the whole
    // text, here 100007 and 100002. The first message quotes twice, the value and then the
    // argument.
    const Case cases[] = {
        {"--port=" + huge, "unknown port backend '" + cut + "' in " + std::string("--port=") +
                               std::string(57, 'x') + "... (100007 characters)" +
                               " (use --port=sim, --port=ppdev or --port=direct)"},
        {"--" + huge,
         "unknown option '--" + std::string(62, 'x') + "... (100002 characters)' (see --help)"},
    };
    for (const Case& c : cases) {
        const app::ParsedOptions p = app::ParseOptions({c.arg});
        EXPECT_EQ(p.error, c.error);
        EXPECT_LT(p.error.size(), 300u);
    }
    // A file name that cannot be opened is quoted cut as well.
    try {
        // A path this long is refused by the system whatever the account, root included, so
        // nothing is created. File names are cut at 200 characters, not 64: "/tmp/" and 195 x's.
        port::TraceFile trace("/tmp/" + huge, std::chrono::steady_clock::now());
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write the trace file /tmp/" +
                                             std::string(195, 'x') +
                                             "... (100005 characters): File name too long");
    }
}

// A panel over a recorder that holds one write, made at 1000 us on a clock the test sets by hand.
// No real time is involved, so the exports have the same content to work on in each test.
class TimelineExport : public ::testing::Test {
  protected:
    void SetUp() override {
        platform.Install();
        auto board = std::make_unique<sim::SimBoard>();
        sim = board.get();
        recorder = std::make_unique<port::PinRecorder>(
            std::move(board), std::chrono::steady_clock::now(),
            std::make_unique<sim::SimBoardLines>(*sim), [this] { return now; });
        panel = std::make_unique<board::TimelinePanel>(nullptr, *recorder);
        now = 1000;
        recorder->Out(888, 5);
        // The clock moves on 19000 us after the write before a frame is asked for by hand.
        now = 20000;
        panel->View->Frame();
    }
    // The chooser is static and outlives the panel. The one a test sets refers to that test's
    // local variables, so it must be gone before another test can reach it.
    void TearDown() override { board::TimelinePanel::SetFileChooser({}); }

    testing_support::PlatformRecorder platform;
    std::uint64_t now = 0;
    sim::SimBoard* sim = nullptr;
    std::unique_ptr<port::PinRecorder> recorder;
    // Declared after the recorder it refers to, and so destroyed before it.
    std::unique_ptr<board::TimelinePanel> panel;
};

// The dialog starts at a dated name in Documents (VCD) or Pictures (image), and a name typed
// without an extension gets it.
TEST_F(TimelineExport, ProposesADatedNameAndAddsTheExtension) {
    Scratch scratch;
    QStringList suggested;
    // Stands in for the file dialog and answers with a bare "a" or "b", told apart by the caption.
    // The extensions found in the folder later can therefore only come from the panel.
    board::TimelinePanel::SetFileChooser(
        [&](const QString& caption, const QString& proposed, const QString&) {
            suggested << proposed;
            return QString::fromStdString(scratch / (caption.contains("VCD") ? "a" : "b"));
        });
    // click() returns once the handler has run, so the order of these two lines decides that
    // suggested[0] is the VCD and suggested[1] the image.
    panel->SaveVcd->click();
    panel->SaveImage->click();
    ASSERT_EQ(suggested.size(), 2);
    const QRegularExpression dated(
        QStringLiteral("/cronograma-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.(vcd|png)$"));
    for (const QString& s : suggested) EXPECT_TRUE(dated.match(s).hasMatch()) << s.toStdString();
    // An account may have no Documents or Pictures folder; the home folder is then the one
    // expected.
    const auto folderOf = [](QStandardPaths::StandardLocation kind) {
        const QString folder = QStandardPaths::writableLocation(kind);
        return QFileInfo(folder).isDir() ? folder : QDir::homePath();
    };
    EXPECT_EQ(QFileInfo(suggested[0]).absolutePath(), folderOf(QStandardPaths::DocumentsLocation));
    EXPECT_EQ(QFileInfo(suggested[1]).absolutePath(), folderOf(QStandardPaths::PicturesLocation));
    // The full listing would also show a temporary file left behind by a successful export.
    EXPECT_EQ(scratch.Names(), (std::vector<std::string>{"a.vcd", "b.png"}));
    EXPECT_TRUE(platform.messageBoxes.empty());
}

// Each fault: the one message, in Spanish, and nothing left where the file was to be.
TEST_F(TimelineExport, AFailureLeavesNothingAndSaysWhy) {
    struct Case {
        const char* fault;
        bool fullDisk;
        std::string name;  // in the scratch folder
        QString reason;
    };
    const Case cases[] = {
        {"a folder that does not exist", false, "missing/x", "la carpeta no existe"},
        {"a full disk", true, "x", "no queda espacio en el disco"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Scratch scratch;
        // Scratch is made anew for each row, so the full disk is unmounted when its row ends.
        // Without root only that row is left out.
        if (c.fullDisk && !scratch.MakeFull()) {
            std::cout << "SKIP row '" << c.fault << "': needs root to mount a tmpfs\n";
            continue;
        }
        // Taken after the disk is filled, so "fill" is in both listings and just a leftover of the
        // exports can make them differ.
        const std::vector<std::string> before = scratch.Names();
        const QString vcd = QString::fromStdString(scratch / c.name) + ".vcd";
        const QString png = QString::fromStdString(scratch / c.name) + ".png";
        // The recorder of messages serves both rows; without this the second would still hold the
        // first one's messages.
        platform.messageBoxes.clear();
        EXPECT_FALSE(panel->WriteVcd(vcd));
        EXPECT_FALSE(panel->WriteImage(png));
        // Comparing the whole list also fixes the number and order: one message for the VCD, then
        // one for the image.
        EXPECT_EQ(
            platform.messageBoxes,
            (std::vector<QString>{
                QStringLiteral("No se pudo guardar el archivo \"%1\": %2.").arg(vcd, c.reason),
                QStringLiteral("No se pudo guardar el archivo \"%1\": %2.").arg(png, c.reason)}));
        EXPECT_EQ(scratch.Names(), before);
    }
}

}  // namespace

namespace {

// A trace on a disk that is full at the start says so then, in the one line of a failed write,
// and leaves no file, as the VCD's header does; an earlier trace is left as it was.
TEST(TraceSink, ADiskFullAtTheStartIsSaidAtOnceAndLeavesNothing) {
    Scratch scratch;
    if (!scratch.MakeFull()) GTEST_SKIP() << "needs root to mount a tmpfs";
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier trace" : "a new trace");
        const std::string path = scratch / "trace.txt";
        if (earlier) {
            // Room for the earlier file's one block, then full again.
            std::filesystem::remove(scratch / "fill");
            std::ofstream(path) << "an earlier trace\n";
            scratch.FillUp();
        }
        testing::internal::CaptureStderr();
        port::TraceFile trace(path, std::chrono::steady_clock::now());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "trainer-panel: cannot write the trace file " + path +
                      ": No space left on device; tracing stops\n");
        testing::internal::CaptureStderr();
        trace.WriteOut(888, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (earlier) {
            EXPECT_EQ(ReadAll(path), "an earlier trace\n");
        } else {
            EXPECT_EQ(scratch.Names(), (std::vector<std::string>{"fill"}));
        }
    }
}

}  // namespace
