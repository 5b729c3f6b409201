#include "ui/application.h"

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "ui/look.h"
#include "ui/platform.h"

namespace ui {
namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The connection that found the X server, held until Qt has its own. An X server whose last
// client leaves resets itself (or, started so, ends): on a server where the panel is the only
// client, a probe that let go at once would leave Qt to connect during the reset, or to nothing.
xcb_connection_t* heldProbe = nullptr;

void ReleaseProbe() {
    if (heldProbe == nullptr) return;
    xcb_disconnect(heldProbe);
    heldProbe = nullptr;
}

}  // namespace

std::string MissingDisplay() {
    const std::string platform = Environment("QT_QPA_PLATFORM");
    const bool xcb = platform.rfind("xcb", 0) == 0;
    if (!platform.empty() && !xcb) return "";  // the caller's choice: offscreen, wayland, ...
    const std::string x11 = Environment("DISPLAY");
    if (!xcb && !Environment("WAYLAND_DISPLAY").empty()) return "";
    if (x11.empty() && xcb) return "QT_QPA_PLATFORM=xcb, but DISPLAY is not set";
    if (x11.empty()) {
        return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start the panel in a "
               "desktop session, or name a Qt platform, e.g. QT_QPA_PLATFORM=offscreen)";
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        ReleaseProbe();
        heldProbe = connection;
        return "";
    }
    xcb_disconnect(connection);
    return "cannot open the display " + x11 +
           " (is the X server running, and may this user use it?)";
}

std::unique_ptr<QApplication> CreateApplication(int& argc, char** argv,
                                                const ApplicationSetup& setup) {
    if (!setup.defaultPlatform.empty()) setenv("QT_QPA_PLATFORM", setup.defaultPlatform.c_str(), 0);
    if (!setup.runtimeDir.empty()) {
        mkdir(setup.runtimeDir.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", setup.runtimeDir.c_str(), 1);
    }
    auto application = std::make_unique<QApplication>(argc, argv);
    ReleaseProbe();  // Qt is connected now
    QApplication::setApplicationName(QString::fromLatin1(AppTitle));
    InstallLook();
    return application;
}

}  // namespace ui
