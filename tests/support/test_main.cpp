// The test executable's main: Qt's offscreen platform, a private runtime folder, one
// QApplication for all tests, the program's fonts, and a fresh simulated board behind PortOut
// and PortIn at the start of every test that installs no backend of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <string>

#include "port/port.h"
#include "sim/sim_board.h"
#include "ui/look.h"

namespace {

class FreshBoardPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        port::InstallBackend(std::make_unique<sim::SimBoard>());
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A private 0700 runtime folder keeps Qt quiet about a missing or shared one.
    std::string runtime = "/tmp/trainer-tests-" + std::to_string(getuid());
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QApplication application(argc, argv);
    ui::InstallLook();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshBoardPerTest);
    return RUN_ALL_TESTS();
}
