// Motor 1 turning right at the scroll bar's fastest setting (30 ms a step), recorded through the
// same chain as the program's (the pin recorder around the port trace around the board): every
// step the trace shows is in the timeline's history and in the VCD as sigrok-cli reads it, in
// order and at its time.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "port/trace.h"
#include "record/pin_recorder.h"
#include "record/vcd.h"
#include "sim_board/board_lines.h"
#include "tests/support/loop_fixture.h"
#include "tests/support/sigrok.h"

using testing_support::LoopTest;

namespace {

constexpr int Motor1Right = 17;
constexpr int Stop = 18;
constexpr std::size_t Steps = 12;
constexpr std::int64_t ToleranceUs = 1000;  // the trace and the recorder read the clock apart

struct TraceLine {
    std::int64_t us;
    int address;
    int value;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

class TimelineMotor : public LoopTest {
  protected:
    void SetUp() override {
        LoopTest::SetUp();
        const std::string stem =
            ::testing::TempDir() + "/timeline-motor-" + std::to_string(getpid());
        tracePath = stem + ".trace";
        vcdPath = stem + ".vcd";
        const auto start = std::chrono::steady_clock::now();
        // The recording backend of the fixture, now inside the program's chain.
        std::unique_ptr<port::Backend> board =
            port::InstallBackend(std::make_unique<sim::SimBoard>());
        auto traced = std::make_unique<port::TraceBackend>(
            std::move(board), std::make_unique<port::TraceFile>(tracePath, start));
        auto pins = std::make_unique<port::PinRecorder>(
            std::move(traced), start, std::make_unique<sim::SimBoardLines>(port->sim));
        pins->RecordTo(std::make_unique<port::VcdFile>(vcdPath, start), "sim");
        recorder = pins.get();
        port::InstallBackend(std::move(pins));
    }
    void TearDown() override {
        LoopTest::TearDown();
        std::remove(tracePath.c_str());
        std::remove(vcdPath.c_str());
    }

    std::vector<TraceLine> Trace() const {
        std::vector<TraceLine> lines;
        std::istringstream in(ReadAll(tracePath));
        TraceLine l{};
        std::string out;
        while (in >> l.us >> out >> l.address >> l.value) lines.push_back(l);
        return lines;
    }

    std::string tracePath;
    std::string vcdPath;
    port::PinRecorder* recorder = nullptr;
};

TEST_F(TimelineMotor, AFullSpeedRunLosesNoStepInTheHistoryOrTheVcd) {
    form->VScroll1->setValue(form->VScroll1->minimum());  // the top of the bar: the fastest
    ASSERT_EQ(form->State.StepDelay, 300000);             // 30 ms
    const std::uint64_t before = recorder->History().End();
    ClickAtWrite(Steps, Stop);
    Run(Motor1Right);
    recorder->Vcd()->Finish(recorder->Now());

    const std::vector<TraceLine> trace = Trace();
    ASSERT_EQ(trace.size(), Steps);
    for (std::size_t k = 0; k < Steps; ++k) {
        EXPECT_EQ(trace[k].address, 888);
        EXPECT_EQ(trace[k].value, 1 << (k % 4));  // coils 1, 2, 4, 8
    }

    // The history: one sample per step, each the trace's coil at the trace's time.
    const port::PinHistory& h = recorder->History();
    ASSERT_EQ(h.End() - before, Steps);
    for (std::size_t k = 0; k < Steps; ++k) {
        SCOPED_TRACE(k);
        const port::PinSample& s = h.At(before + k);
        EXPECT_EQ(s.Pins(0).Data(), trace[k].value);
        EXPECT_NEAR(static_cast<double>(s.Us()), static_cast<double>(trace[k].us), ToleranceUs);
    }

    // The VCD through sigrok-cli: sample i is the file's first time plus i microseconds. Its
    // runs of equal levels are the steps, in order, each starting at its write.
    const std::string text = ReadAll(vcdPath);
    const std::size_t first = text.find("\n#", text.find("$enddefinitions"));
    ASSERT_NE(first, std::string::npos);
    const std::int64_t t0 = std::atoll(text.c_str() + first + 2);
    const std::vector<std::string> samples =
        testing_support::SigrokSamples(vcdPath, "LPT1_D0,LPT1_D1,LPT1_D2,LPT1_D3");
    ASSERT_FALSE(samples.empty());
    struct Run {
        std::int64_t us;
        std::string levels;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (runs.empty() || runs.back().levels != samples[i])
            runs.push_back({t0 + static_cast<std::int64_t>(i), samples[i]});
    }
    ASSERT_EQ(runs.size(), Steps + 1);
    EXPECT_EQ(runs[0].levels, "0000");  // the data register as the Load left it
    const char* const coils[] = {"1000", "0100", "0010", "0001"};
    for (std::size_t k = 0; k < Steps; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(runs[k + 1].levels, coils[k % 4]);
        EXPECT_NEAR(static_cast<double>(runs[k + 1].us), static_cast<double>(trace[k].us),
                    ToleranceUs);
    }
    // The last step lasts until the end of the recording, after the last write.
    EXPECT_GE(t0 + static_cast<std::int64_t>(samples.size()), trace.back().us);
}
