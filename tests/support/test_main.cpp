// The test executable's main: Qt's offscreen platform, a private runtime folder, one
// QApplication for all tests, the program's fonts, and a fresh simulated board behind PortOut
// and PortIn at the start of every test that installs no backend of its own. The grapher reads
// its samples in the event pump, so that a test counts every port access where it happens; the
// tests of the sampling thread ask for it by themselves.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "grapher/sampler.h"
#include "port/port.h"
#include "sim_board/sim_board.h"
#include "ui/application.h"

namespace {

class FreshBoardPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        port::InstallBackend(std::make_unique<sim::SimBoard>());
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    grapher::Sampler::ReadOnUiThread(true);
    const auto application = ui::CreateApplication(
        argc, argv, {"offscreen", "/tmp/trainer-tests-" + std::to_string(getuid())});
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshBoardPerTest);
    return RUN_ALL_TESTS();
}
