// The Value Change Dump of the pins: its text, and what sigrok-cli (a reader written elsewhere)
// reads from it, sample by sample, for a table of known sequences; the export of a span of the
// history; a file that is written as the program runs, and files that cannot be written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "record/pin_recorder.h"
#include "record/vcd.h"
#include "sim_board/board_lines.h"
#include "sim_board/sim_board.h"
#include "tests/support/sigrok.h"

using port::AllPins;
using port::PortPins;

namespace {

std::string TempPath(const std::string& name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "/vcd-" + info->name() + "-" + std::to_string(getpid()) + "-" +
           name;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The simulated board with a recorder whose clock the test sets, recording into a VCD file.
struct Recording {
    Recording(const std::string& path, port::Byte dip = 0) {
        auto board = std::make_unique<sim::SimBoard>(dip);
        sim = board.get();
        recorder = std::make_unique<port::PinRecorder>(
            std::move(board), std::chrono::steady_clock::now(),
            std::make_unique<sim::SimBoardLines>(*sim), [this] { return now; });
        recorder->RecordTo(std::make_unique<port::VcdFile>(path, std::chrono::steady_clock::now()),
                           "sim");
    }
    std::uint64_t now = 0;
    sim::SimBoard* sim = nullptr;
    std::unique_ptr<port::PinRecorder> recorder;
};

struct Write {
    std::uint64_t us;
    std::uint16_t address;
    port::Byte value;
    const char* levels;  // of the case's channels from then on
};

struct Sequence {
    const char* name;
    port::Byte dip;
    const char* channels;
    const char* before;  // the channels' levels from time 0
    std::vector<Write> writes;
    std::uint64_t end;
};

// The expected levels at every microsecond of [0, end).
std::vector<std::string> Expected(const Sequence& s) {
    std::vector<std::string> samples;
    std::string levels = s.before;
    std::size_t next = 0;
    for (std::uint64_t t = 0; t < s.end; ++t) {
        while (next < s.writes.size() && s.writes[next].us <= t) levels = s.writes[next++].levels;
        samples.push_back(levels);
    }
    return samples;
}

}  // namespace

TEST(Vcd, SigrokReadsTheLevelsOfKnownSequencesSampleBySample) {
    constexpr std::uint16_t Data = 888;
    constexpr std::uint16_t Control = 890;
    const char* const coils = "LPT1_D0,LPT1_D1,LPT1_D2,LPT1_D3";
    const Sequence sequences[] = {
        {"motor 1 right",
         0,
         coils,
         "0000",
         {{1000, Data, 1, "1000"},
          {2000, Data, 2, "0100"},
          {3000, Data, 4, "0010"},
          {4000, Data, 8, "0001"},
          {5000, Data, 1, "1000"}},
         6000},
        {"motor 1 right at the fastest step, 30 ms",
         0,
         coils,
         "0000",
         {{30000, Data, 1, "1000"},
          {60000, Data, 2, "0100"},
          {90000, Data, 4, "0010"},
          {120000, Data, 8, "0001"}},
         150000},
        {"motor 1 left",
         0,
         coils,
         "0000",
         {{100, Data, 1, "1000"},
          {200, Data, 8, "0001"},
          {300, Data, 4, "0010"},
          {400, Data, 2, "0100"}},
         500},
        // ControlByte(latch) = latch ^ &H0B: the pins follow the latch. At the start the
        // register holds &H0C, C0-C2 high.
        {"control lines on one by one",
         0,
         "LPT1_C0,LPT1_C1,LPT1_C2,LPT1_C3",
         "1110",
         {{10, Control, 11, "0000"},
          {20, Control, 1 ^ 11, "1000"},
          {30, Control, 3 ^ 11, "1100"},
          {40, Control, 7 ^ 11, "1110"},
          {50, Control, 15 ^ 11, "1111"}},
         60},
        {"the DIP switch on the inputs",
         0x05,
         "LPT1_D0,LPT1_D1,LPT1_D2,LPT1_D3,LPT1_DIR",
         "00000",
         {{10, Data, 0x0C, "00110"}, {20, Control, 43, "10101"}, {30, Control, 11, "00110"}},
         40},
        {"a pulse of one microsecond",
         0,
         "LPT1_D7,LPT2_D0",
         "00",
         {{10, Data, 0x80, "10"}, {11, Data, 0, "00"}, {12, 956, 1, "01"}},
         20},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        const std::string path = TempPath("sequence.vcd");
        {
            Recording r(path, s.dip);
            for (const Write& w : s.writes) {
                r.now = w.us;
                r.recorder->Out(w.address, w.value);
            }
            r.recorder->Vcd()->Finish(s.end);
        }
        const std::vector<std::string> got = testing_support::SigrokSamples(path, s.channels);
        const std::vector<std::string> want = Expected(s);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t t = 0; t < want.size(); ++t) {
            if (got[t] != want[t]) {
                ADD_FAILURE() << "at " << t << " us: " << got[t] << ", expected " << want[t];
                break;
            }
        }
        std::remove(path.c_str());
    }
}

TEST(Vcd, TheHeaderNamesThePortsAndLinesAndTheBodyHoldsOnlyChanges) {
    port::VcdFormat format({1}, false);
    std::string out;
    AllPins pins{port::UnknownPins, PortPins{0x01, 0}, port::UnknownPins};
    format.Header(port::VcdComment("ppdev", {1}, false), 100, pins, out);
    EXPECT_NE(out.find("LPT2 &H3BC (backend ppdev)"), std::string::npos);
    EXPECT_NE(out.find("$timescale 1us $end"), std::string::npos);
    EXPECT_NE(out.find("$scope module LPT2 $end"), std::string::npos);
    EXPECT_EQ(out.find("LPT1"), std::string::npos);
    const std::string names[] = {"D7", "D6", "D5", "D4", "D3", "D2", "D1",
                                 "D0", "C0", "C1", "C2", "C3", "DIR"};
    std::size_t at = 0;
    for (const std::string& n : names) {
        at = out.find(" LPT2_" + n + " $end", at);
        EXPECT_NE(at, std::string::npos) << n;
    }
    EXPECT_EQ(out.find("S3"), std::string::npos);  // no status lines on this board
    const std::string body = out.substr(out.find("$enddefinitions"));
    // D0 is the eighth wire ('('), the only one high; the rest of the 13 low.
    EXPECT_NE(body.find("#100\n$dumpvars\n0!\n"), std::string::npos);
    EXPECT_NE(body.find("\n1(\n"), std::string::npos);

    out.clear();
    pins[1] = PortPins{0x02, 0};
    format.Change(150, pins, out);
    pins[0] = PortPins{0xFF, 0};  // another port's change is not in this dump
    format.Change(160, pins, out);
    pins[1] = PortPins{0x02, port::UnknownControl};
    format.Change(160, pins, out);
    format.End(200, out);
    EXPECT_EQ(out, "#150\n1'\n0(\n#160\nx)\nx*\nx+\nx,\nx-\n#200\n");
}

// The export of the timeline: one port's lines from the left edge to the right edge, starting
// from the state in effect at the left edge.
TEST(Vcd, TheExportOfASpanStartsFromTheStateAtItsLeftEdge) {
    port::PinHistory history;
    const auto data = [](port::Byte d) { return AllPins{PortPins{d, 0}, {}, {}}; };
    history.Append(0, data(0));
    history.Append(50, data(1));
    history.Append(150, data(2));
    history.Append(250, data(4));
    history.Append(400, data(8));
    const std::string path = TempPath("span.vcd");
    { std::ofstream(path) << port::HistoryToVcd(history, 0, 100, 300, false, "sim"); }
    const std::vector<std::string> got =
        testing_support::SigrokSamples(path, "LPT1_D0,LPT1_D1,LPT1_D2");
    ASSERT_EQ(got.size(), 200u);  // 100 to 300
    EXPECT_EQ(got[0], "100");
    EXPECT_EQ(got[49], "100");
    EXPECT_EQ(got[50], "010");
    EXPECT_EQ(got[150], "001");
    EXPECT_EQ(got[199], "001");
    std::remove(path.c_str());
}

// Without Finish: the writer thread puts the change in the file while the program runs.
TEST(Vcd, TheFileIsWrittenAsTheProgramRuns) {
    const std::string path = TempPath("live.vcd");
    Recording r(path);
    r.now = 1234;
    r.recorder->Out(888, 0x40);
    bool written = false;
    for (int i = 0; i < 100 && !written; ++i) {
        written = ReadAll(path).find("#1234\n") != std::string::npos;
        if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(written);
    r.now = 2000;
    r.recorder.reset();  // the end writes a last time line, so the last levels last until then
    const std::string text = ReadAll(path);
    EXPECT_EQ(text.substr(text.rfind("#1234")), "#1234\n1\"\n#2000\n");
    std::remove(path.c_str());
}

TEST(Vcd, AFileThatCannotBeWrittenIsRefusedWithTheReason) {
    struct Case {
        std::string path;
        std::string reason;
    };
    const std::string fifo = TempPath("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"/nonexistent-dir/pins.vcd", "No such file or directory"},
        {::testing::TempDir(), "Is a directory"},
        {fifo, "no program reads from it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            port::VcdFile file(c.path, std::chrono::steady_clock::now());
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot write the VCD file " + c.path + ": " + c.reason);
        }
    }
    std::remove(fifo.c_str());
}

// A file that opens but takes no data (a full disk): one line on stderr, and the panel goes on.
TEST(Vcd, AFailedWriteIsReportedOnceAndRecordingStops) {
    testing::internal::CaptureStderr();
    {
        Recording r("/dev/full");
        for (int i = 0; i < 10; ++i) {
            r.now = static_cast<std::uint64_t>(i + 1);
            r.recorder->Out(888, static_cast<port::Byte>(i));
        }
        r.recorder->Vcd()->Finish(100);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "trainer-panel: cannot write the VCD file /dev/full: No space left on device; "
              "recording stopped\n");
}

// The file is checked when the options are read, before the port starts; a start that fails
// must not have destroyed a file that was there, nor leave an empty one behind.
TEST(Vcd, ARecordingThatNeverStartsLeavesTheFileAsItWas) {
    const std::string existing = TempPath("existing.vcd");
    std::ofstream(existing) << "an earlier recording\n";
    { port::VcdFile file(existing, std::chrono::steady_clock::now()); }
    EXPECT_EQ(ReadAll(existing), "an earlier recording\n");
    {
        Recording r(existing);  // started: replaced
    }
    EXPECT_EQ(ReadAll(existing).rfind("$date", 0), 0u);
    std::remove(existing.c_str());

    const std::string fresh = TempPath("fresh.vcd");
    { port::VcdFile file(fresh, std::chrono::steady_clock::now()); }
    EXPECT_NE(access(fresh.c_str(), F_OK), 0);
}

namespace {

// The time lines of a dump's body, in order, and whether it ends with one.
std::vector<std::uint64_t> TimeLines(const std::string& text, bool& endsWithOne) {
    std::vector<std::uint64_t> times;
    std::istringstream lines(text.substr(text.find("$enddefinitions")));
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        if (line.size() > 1 && line[0] == '#') times.push_back(std::stoull(line.substr(1)));
        last = line;
    }
    endsWithOne = last.size() > 1 && last[0] == '#';
    return times;
}

}  // namespace

// A change stamped before the last time line (stamps taken on two threads in one order and
// handed over in the other) is put at that time line: times never go back in the file.
TEST(Vcd, ALateStampGoesAtTheLastTimeLine) {
    port::VcdFormat format({0}, false);
    std::string out;
    AllPins pins{PortPins{0x00, 0}, port::UnknownPins, port::UnknownPins};
    format.Header("x", 0, pins, out);
    out.clear();
    pins[0] = PortPins{0x01, 0};
    format.Change(200, pins, out);
    pins[0] = PortPins{0x03, 0};
    format.Change(150, pins, out);
    format.End(300, out);
    EXPECT_EQ(out, "#200\n1(\n1'\n#300\n");
    EXPECT_EQ(format.LastUs(), 300u);
}

// The span's edges are both in it: a sample at the right edge is exported, one after it is not.
TEST(Vcd, TheExportOfASpanHoldsASampleAtItsRightEdge) {
    port::PinHistory history;
    const auto data = [](port::Byte d) { return AllPins{PortPins{d, 0}, {}, {}}; };
    history.Append(0, data(0));
    history.Append(300, data(1));
    history.Append(301, data(3));
    const std::string text = port::HistoryToVcd(history, 0, 100, 300, false, "sim");
    EXPECT_EQ(text.substr(text.find("$end\n#300")), "$end\n#300\n1(\n");
}

// Recording again into an earlier file keeps its mode: a private recording stays private.
TEST(Vcd, AnEarlierFileKeepsItsMode) {
    for (const mode_t mode : {0600, 0640}) {
        const std::string path = TempPath("private.vcd");
        std::ofstream(path) << "an earlier recording\n";
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        { Recording r(path); }
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(ReadAll(path).rfind("$date", 0), 0u);
        std::remove(path.c_str());
    }
}

// The end in the microsecond of the last change still ends the file with a time line, after
// that change's values: a reader sees the last levels, and the file is closed.
TEST(Vcd, AnEndInTheMicrosecondOfTheLastChangeStillClosesTheFile) {
    for (const std::uint64_t end : {std::uint64_t{500}, std::uint64_t{400}, std::uint64_t{0}}) {
        SCOPED_TRACE(end);
        const std::string path = TempPath("same-us.vcd");
        {
            Recording r(path);
            r.now = 500;
            r.recorder->Out(888, 0x01);
            r.recorder->Vcd()->Finish(end);
        }
        const std::string text = ReadAll(path);
        EXPECT_EQ(text.substr(text.rfind("#500")), "#500\n1(\n#501\n");
        std::remove(path.c_str());
    }
}

// The panel told to end (the quick-exit handler on the user-interface thread) while the board's
// thread records changes: Finish waits for the change under way, drops every later one, and the
// file ends with a time line at or after every other. The writer and Finish meet at a barrier
// after a set number of changes, from the first to the hundredth, so that Finish falls at
// every point of a change in some round; with ThreadSanitizer this is also the race check.
TEST(Vcd, FinishWhileAnotherThreadRecordsLeavesAWholeClosedFile) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string path = TempPath("race.vcd");
        auto file = std::make_unique<port::VcdFile>(path, std::chrono::steady_clock::now());
        AllPins pins{PortPins{0x00, 0}, port::UnknownPins, port::UnknownPins};
        file->Start("sim", false, 0, pins);
        std::atomic<int> done{0};
        std::atomic<bool> stop{false};
        const int meet = 1 + round * 5 % 100;
        std::thread writer([&] {
            AllPins mine = pins;
            for (std::uint64_t i = 1; !stop.load(); ++i) {
                mine[0] = PortPins{static_cast<port::Byte>(i), 0};
                // Every other change in the microsecond of the one before.
                file->Change(i / 2 + 10, mine);
                done.fetch_add(1);
            }
        });
        while (done.load() < meet) std::this_thread::yield();
        file->Finish(static_cast<std::uint64_t>(meet / 2));  // earlier than the changes made
        stop = true;
        writer.join();
        file.reset();
        bool closed = false;
        const std::vector<std::uint64_t> times = TimeLines(ReadAll(path), closed);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        ASSERT_GE(times.size(), 2u);
        EXPECT_LT(times[times.size() - 2], times.back());  // the last is a time of its own
        std::remove(path.c_str());
    }
}
