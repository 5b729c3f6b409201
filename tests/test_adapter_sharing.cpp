// The real board on the USB adapter shared with a program under trainer-board-run, as the
// simulated board is: the program's writes reach the emulated chip's pins in order among the
// panel's, and its reads of what the board drives come from the adapter.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/adapter_board.h"
#include "sim_board/board_server.h"
#include "tests/support/adapter_on_chip.h"
#include "tests/support/board_run_child.h"
#include "tests/support/scratch_folder.h"

namespace {

using testing_support::Levels;

TEST(AdapterSharing, AProgramUnderTrainerBoardRunDrivesTheRealBoardThroughTheAdapter) {
    char name[] = "/tmp/trainer-adapter-share-XXXXXX";
    const std::string runtime = ::mkdtemp(name);
    const std::string pins = runtime + "/pins.txt";
    testing_support::AdapterOnChip rig({"--dip=60", "--status=5", "--pins=" + pins});
    ASSERT_NE(rig.adapter, nullptr);
    app::AdapterBoard shared(std::move(rig.adapter));
    sim::BoardServer server(shared.Board(), runtime + "/trainer-panel/board");
    ASSERT_EQ(server.Listen(), sim::BoardServer::Start::Serving) << server.Error();

    shared.Out(888, 0x11);  // the panel's write before the program's
    shared.Out(956, 0x11);  // LPT2 has no board for the panel
    EXPECT_EQ(shared.In(956), 255);
    const std::string errPath = runtime + "/stderr";
    testing_support::BoardRunChild program(
        {{TRAINER_PORT_USER, "direct"}, runtime, errPath, false, {}});
    ASSERT_TRUE(program.Started());
    std::string output;
    EXPECT_TRUE(program.ReadToEnd(output, 30000)) << output;
    EXPECT_EQ(program.Wait(), 0) << output << testing_support::ReadAll(errPath);
    // The status lines as the emulated board's 5-way switch drives them: read on the adapter.
    for (const char* line : {"data 165\n", "control 43\n", "status 168\n", "lines 165\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << output;

    // The panel's own read of the data lines as inputs: the emulated board's DIP switch.
    shared.Out(890, 0x2B);
    EXPECT_EQ(shared.In(888), 60);
    shared.Out(890, 0x0B);
    shared.Out(888, 0x22);
    shared.Adapter().In(889);  // exact: every write before it is on the pins and in the file

    // Every write to LPT1, the program's among the panel's, in the board's order.
    sim::SimBoard replay(60);
    replay.Out(890, 0x0B);
    replay.Out(888, 0);
    std::vector<Levels> expected;
    Levels last{0, 0};
    const sim::SimBoard& board = shared.Board();
    {
        const auto lock = board.Lock();
        ASSERT_EQ(board.OldestLoggedWrite(), 0u);
        for (std::uint64_t n = 2; n < board.WriteCount(); ++n) {
            const sim::SimBoard::LoggedWrite& w = board.WriteAt(n);
            if (w.portIndex != 0) continue;
            replay.Out(static_cast<std::uint16_t>(888 + w.offset), w.value);
            const Levels now{replay.DataLines(0), replay.ControlLines(0)};
            if (now != last) expected.push_back(now);
            last = now;
        }
    }
    EXPECT_GE(expected.size(), 5u);
    const std::vector<Levels> shown = testing_support::PinsIn(pins);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(std::vector<Levels>(shown.begin() + 1, shown.end()), expected);
    EXPECT_TRUE(rig.warnings.Lines().empty());
    std::filesystem::remove_all(runtime);
}

}  // namespace
