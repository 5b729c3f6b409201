#pragma once
// The one Qt application of a process, set up the same way for the program, the tests and the
// benchmarks: the application's name, the panel's fonts, and for test and benchmark runs a
// platform and a private runtime folder.

#include <QApplication>
#include <functional>
#include <memory>
#include <string>

namespace ui {

struct ApplicationSetup {
    // The Qt platform when QT_QPA_PLATFORM does not name one (empty: Qt's own choice).
    std::string defaultPlatform;
    // A 0700 folder made for XDG_RUNTIME_DIR (empty: the environment's), so that Qt neither
    // complains about a missing or shared one nor shares it with another run.
    std::string runtimeDir;
    // Run when no Qt platform plugin can start, after the one line on stderr and before the
    // process ends with status 1 (in place of Qt's abort).
    std::function<void()> beforePlatformFailure = {};
};

// Empty if Qt will find a display; otherwise the line that says why not. With no platform named
// (QT_QPA_PLATFORM) or with xcb, Qt takes X11 or Wayland from DISPLAY or WAYLAND_DISPLAY and
// aborts when there is none, or when the X server named cannot be reached. The connection that
// reached the server is kept until CreateApplication has made Qt's; with no platform named,
// CreateApplication then has Qt use that X server (XWayland, in a Wayland session that has it).
std::string MissingDisplay();

// Creates the QApplication (argc must outlive it), names it "Tavrek" and installs the fonts.
std::unique_ptr<QApplication> CreateApplication(int& argc, char** argv,
                                                const ApplicationSetup& setup = {});

}  // namespace ui
