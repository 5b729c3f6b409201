#include "ui/desktop.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace ui {
namespace {

// Null when there is no application object or Qt runs on another platform than X11. The connection
// belongs to Qt and must not be closed here.
xcb_connection_t* Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t Root(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// Waits for a round trip to the server. The 0 means that a name the server does not know yet is
// created, so XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// A property of 32-bit items (CARDINAL, ATOM), at most `most` of them; empty if it is not set.
std::vector<std::uint32_t> Property32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                      xcb_atom_t type, std::uint32_t most) {
    std::vector<std::uint32_t> items;
    if (property == XCB_ATOM_NONE) return items;
    // The length is given in 32-bit units, so it is the number of items itself. The 0 after the
    // connection keeps the property from being deleted by the read.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, most), nullptr);
    if (!reply) return items;
    // An unset property answers with format 0, and one of another type with an empty value; both
    // end as an empty list. The value's length is in bytes, so 16 bytes make 4 items.
    if (reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        items.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return items;
}

// Whether the window manager names the hint among those it supports (_NET_SUPPORTED).
bool Supported(xcb_connection_t* c, const char* hint) {
    const xcb_atom_t atom = Atom(c, hint);
    const std::vector<std::uint32_t> supported =
        Property32(c, Root(c), Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    return atom != XCB_ATOM_NONE &&
           std::find(supported.begin(), supported.end(), atom) != supported.end();
}

// X11 pixels to Qt's: a screen keeps its origin, and the rest is scaled by its pixel ratio.
qreal Ratio(const QScreen* screen) {
    return screen ? screen->devicePixelRatio() : 1.0;
}
QPoint ToQt(const QScreen* screen, QPoint native) {
    if (!screen) return native;
    const QPoint origin = screen->geometry().topLeft();
    const qreal r = Ratio(screen);
    // With a screen origin of 1920 and a ratio of 2, native x 2920 becomes 1920 + 1000 / 2 = 2420.
    return origin + QPoint(static_cast<int>(std::lround((native.x() - origin.x()) / r)),
                           static_cast<int>(std::lround((native.y() - origin.y()) / r)));
}

}  // namespace

bool CanPlaceWindows() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QRect WorkArea(const QScreen* screen) {
    if (!screen) return {};
    const QRect available = screen->availableGeometry();
    xcb_connection_t* c = Connection();
    if (!c) return available;
    const xcb_window_t root = Root(c);
    const std::vector<std::uint32_t> desktop =
        Property32(c, root, Atom(c, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 1);
    const std::vector<std::uint32_t> areas =
        Property32(c, root, Atom(c, "_NET_WORKAREA"), XCB_ATOM_CARDINAL, 4 * 64);
    // The property holds x, y, width and height for one desktop after another, so desktop 2 starts
    // at item 8. A desktop beyond the end of the list uses the first entry, and the size check
    // below must still catch a list without even that.
    std::size_t at = desktop.empty() ? 0 : 4 * static_cast<std::size_t>(desktop.front());
    if (at + 4 > areas.size()) at = 0;
    if (areas.size() < 4) return available;
    const QPoint topLeft =
        ToQt(screen, QPoint(static_cast<int>(areas[at]), static_cast<int>(areas[at + 1])));
    const QPoint bottomRight =
        ToQt(screen, QPoint(static_cast<int>(areas[at] + areas[at + 2]),
                            static_cast<int>(areas[at + 1] + areas[at + 3])));
    // The corner computed above lies just outside the area, while QRect takes the last pixel
    // inside: an area 1920 wide from 0 ends at 1919. The intersection is needed because the work
    // area can span several monitors; if nothing of it lies on this screen, Qt's own area is used.
    const QRect area = QRect(topLeft, bottomRight - QPoint(1, 1)).intersected(screen->geometry());
    return area.isEmpty() ? available : area;
}

std::optional<QMargins> FrameExtents(QWidget* window, std::chrono::milliseconds wait) {
    xcb_connection_t* c = Connection();
    if (!c || !Supported(c, "_NET_FRAME_EXTENTS")) return std::nullopt;
    // winId() creates the native window if there is none yet, which gives a window not yet shown
    // an id to ask about.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    if (!window->testAttribute(Qt::WA_Mapped)) {
        if (!Supported(c, "_NET_REQUEST_FRAME_EXTENTS")) return std::nullopt;
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = id;
        request.type = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
        // Sent to the root window with the substructure masks, which is how a message reaches the
        // window manager.
        xcb_send_event(c, 0, Root(c),
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&request));
        xcb_flush(c);
    }
    // The window manager answers in its own time by setting the property: look again every
    // 2 ms, up to the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The property is read before the time is checked, so even a wait of zero looks once. The
    // calling thread sleeps between looks and handles no Qt events meanwhile.
    for (;;) {
        const std::vector<std::uint32_t> e = Property32(c, id, extents, XCB_ATOM_CARDINAL, 4);
        if (e.size() == 4) {
            // QMargins takes left, top, right, bottom, hence the changed order: 2, 2, 60, 4 at a
            // ratio of 2 becomes QMargins(1, 30, 1, 2).
            const qreal r = Ratio(window->screen());
            const auto scaled = [r](std::uint32_t v) {
                return static_cast<int>(std::lround(static_cast<double>(v) / r));
            };
            // left, right, top, bottom
            return QMargins(scaled(e[0]), scaled(e[2]), scaled(e[1]), scaled(e[3]));
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<QRect> FrameOnScreen(QWidget* window, const QMargins& margins) {
    xcb_connection_t* c = Connection();
    // internalWinId() does not create a native window, unlike winId(), so a window without one
    // gives nothing.
    if (!c || !window->internalWinId()) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window->internalWinId());
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, id, Root(c), 0, 0), nullptr);
    if (!reply) return std::nullopt;
    // The reply is the client area's upper-left corner in native pixels. The window's size is in
    // Qt's pixels already and must not be scaled again.
    const QPoint client = ToQt(window->screen(), QPoint(reply->dst_x, reply->dst_y));
    std::free(reply);
    return QRect(client, window->size()).marginsAdded(margins);
}

WindowPlacement PlaceBesideMain(QWidget& window, QWidget& mainWindow, int gap, QSize size) {
    // How long the window manager is given to tell a window's frame.
    constexpr std::chrono::milliseconds FrameWait{500};
    QRect main = mainWindow.frameGeometry();
    const QRect client = mainWindow.geometry();
    QMargins mainMargins(client.left() - main.left(), client.top() - main.top(),
                         main.right() - client.right(), main.bottom() - client.bottom());
    // Qt places a window by its frame's corner (pos()), which is where the window manager puts
    // the frame once it has taken the window; until then it may show elsewhere.
    if (const std::optional<QMargins> extents = FrameExtents(&mainWindow, FrameWait)) {
        mainMargins = *extents;
        main = QRect(mainWindow.pos(), mainWindow.size().grownBy(mainMargins));
        // Once the window manager has put it on the screen, where the X server has it: Qt's
        // idea of the place may still be the one asked for before the frame was known.
        if (mainWindow.windowHandle() && mainWindow.windowHandle()->isExposed()) {
            if (const std::optional<QRect> onScreen = FrameOnScreen(&mainWindow, mainMargins))
                main = *onScreen;
        }
    }
    WindowPlacement placement;
    placement.frame = FrameExtents(&window, FrameWait).value_or(mainMargins);
    const QSize outer = (size.isValid() ? size : window.size()).grownBy(placement.frame);
    const QRect screen = mainWindow.screen() ? WorkArea(mainWindow.screen()) : QRect();
    // The other windows of the program that are open are avoided too.
    QList<QRect> avoid{main};
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other != &mainWindow && other != &window && other->isVisible() && !other->isMinimized())
            avoid.append(other->frameGeometry());
    }
    static_cast<Placement&>(placement) = PlaceBeside(screen, outer, avoid, gap);
    placement.screen = screen;
    placement.avoid = avoid;
    return placement;
}

void MoveFrameTo(QWidget& window, QPoint place, const QMargins& frame) {
    if (window.testAttribute(Qt::WA_Mapped) || window.frameGeometry() != window.geometry()) {
        window.move(place);  // Qt knows the frame
        return;
    }
    window.move(place + QPoint(frame.left(), frame.top()));
}

}  // namespace ui
