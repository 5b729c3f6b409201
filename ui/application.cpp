#include "ui/application.h"

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "rt/said.h"
#include "ui/language.h"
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

// Qt ends the process with abort() (status 134) and a paragraph when no platform plugin starts.
// While the QApplication is made, its messages are held here: a fatal one becomes one line
// and status 1, the others are given to the previous handler once the application exists.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::mutex heldMutex;
std::vector<HeldMessage> heldMessages;
std::function<void()> beforePlatformFailure;

// The line said when no platform plugin starts, with what to do about it.
std::string PlatformFailure() {
    const std::string platform = Environment("QT_QPA_PLATFORM");
    const std::string named =
        platform.empty() ? rt::Said("Qt's default platform", "la plataforma por omisión de Qt")
                         : "QT_QPA_PLATFORM=" + platform;
    std::string line = rt::Said("no Qt platform plugin could open the display (",
                                "ningún complemento de plataforma de Qt pudo abrir la pantalla (") +
                       named + "): ";
    if (!platform.empty() && platform.rfind("wayland", 0) != 0) {
        return line + rt::Said("name one that is installed, e.g. xcb, wayland or offscreen",
                               "indique uno instalado, p. ej. xcb, wayland u offscreen");
    }
    const QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       QStringLiteral("/platforms"));
    if (plugins.entryList({QStringLiteral("libqwayland*")}).isEmpty()) {
        return line +
               rt::Said("for Wayland install qt6-wayland, or start the panel in an X11 session",
                        "para Wayland instale qt6-wayland, o arranque el panel en una sesión "
                        "X11");
    }
    const std::string socket = Environment("WAYLAND_DISPLAY");
    return line +
           rt::Said("is the Wayland compositor running", "¿está en marcha el compositor Wayland") +
           (socket.empty()
                ? rt::Said(" (WAYLAND_DISPLAY is not set)", " (WAYLAND_DISPLAY no está fijada)")
                : " (WAYLAND_DISPLAY=" + socket + ")") +
           rt::Said("? Or start the panel in an X11 session",
                    "? O arranque el panel en una sesión X11");
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "trainer-panel: %s\n", PlatformFailure().c_str());
        if (beforePlatformFailure) beforePlatformFailure();
        std::fflush(stderr);
        std::_Exit(1);
    }
    const std::lock_guard lock(heldMutex);
    heldMessages.push_back({type, QByteArray(context.category ? context.category : ""), text});
}

}  // namespace

std::string MissingDisplay() {
    const std::string platform = Environment("QT_QPA_PLATFORM");
    const bool xcb = platform.rfind("xcb", 0) == 0;
    if (!platform.empty() && !xcb) return "";  // the caller's choice: offscreen, wayland, ...
    const std::string x11 = Environment("DISPLAY");
    const bool wayland = !Environment("WAYLAND_DISPLAY").empty();
    if (!xcb && wayland && x11.empty()) return "";
    if (x11.empty() && xcb)
        return rt::Said("QT_QPA_PLATFORM=xcb, but DISPLAY is not set",
                        "QT_QPA_PLATFORM=xcb, pero DISPLAY no está fijada");
    if (x11.empty()) {
        return rt::Said(
            "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start the panel in a "
            "desktop session, or name a Qt platform, e.g. QT_QPA_PLATFORM=offscreen)",
            "no hay pantalla: no están fijadas ni DISPLAY ni WAYLAND_DISPLAY (arranque el "
            "panel en una sesión de escritorio, o indique una plataforma de Qt, p. ej. "
            "QT_QPA_PLATFORM=offscreen)");
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        ReleaseProbe();
        heldProbe = connection;
        return "";
    }
    xcb_disconnect(connection);
    if (!xcb && wayland) return "";  // no XWayland to be had: Qt takes Wayland
    return rt::Said("cannot open the display ", "no se puede abrir la pantalla ") + x11 +
           rt::Said(" (is the X server running, and may this user use it?)",
                    " (¿está en marcha el servidor X, y puede usarlo este usuario?)");
}

std::unique_ptr<QApplication> CreateApplication(int& argc, char** argv,
                                                const ApplicationSetup& setup) {
    if (!setup.defaultPlatform.empty()) setenv("QT_QPA_PLATFORM", setup.defaultPlatform.c_str(), 0);
    if (!setup.runtimeDir.empty()) {
        mkdir(setup.runtimeDir.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", setup.runtimeDir.c_str(), 1);
    }
    // A Wayland session with XWayland: the X server the probe reached, where the windows can be
    // placed and minimised as the panel asks.
    if (heldProbe != nullptr) setenv("QT_QPA_PLATFORM", "xcb", 0);
    beforePlatformFailure = setup.beforePlatformFailure;
    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    {
        const std::lock_guard lock(heldMutex);
        for (const HeldMessage& message : heldMessages) {
            const QMessageLogContext context(
                nullptr, 0, nullptr,
                message.category.isEmpty() ? nullptr : message.category.constData());
            if (previous) {
                previous(message.type, context, message.text);
            } else {
                qt_message_output(message.type, context, message.text);
            }
        }
        heldMessages.clear();
    }
    ReleaseProbe();  // Qt is connected now
    QApplication::setApplicationName(QString::fromLatin1(AppTitle));
    InstallLook();
    return application;
}

}  // namespace ui
