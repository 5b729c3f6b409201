// The test executable's main: Qt's offscreen platform, a private runtime folder, one
// QApplication for all tests, and the program's fonts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "ui/fonts.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A private 0700 runtime folder keeps Qt quiet about a missing or shared one.
    std::string runtime = "/tmp/trainer-tests-" + std::to_string(getuid());
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QApplication application(argc, argv);
    ui::InstallFonts();
    return RUN_ALL_TESTS();
}
