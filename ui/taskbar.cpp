#include "ui/taskbar.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ui {
namespace {

// The atoms of the names (XCB_ATOM_NONE for one the server gives none), asked for all at once:
// one round trip to the server, however many.
template <std::size_t N>
std::array<xcb_atom_t, N> Atoms(xcb_connection_t* connection,
                                const std::array<const char*, N>& names) {
    std::array<xcb_intern_atom_cookie_t, N> cookies{};
    for (std::size_t i = 0; i < N; ++i)
        cookies[i] = xcb_intern_atom(connection, 0,
                                     static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, N> atoms{};
    for (std::size_t i = 0; i < N; ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
        atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
    }
    return atoms;
}

xcb_connection_t* Connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

void HideFromTaskbar(QWidget* window) {
    xcb_connection_t* connection = Connection();
    if (!connection) return;
    // The state of an unmapped window is set by writing _NET_WM_STATE before mapping it; Qt keeps
    // atoms it does not manage itself when it maps the window.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const auto [state, skip] =
        Atoms<2>(connection, {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"});
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &skip);
    xcb_flush(connection);
}

namespace {

// Writes the window's type (the kinds given, the one the manager knows first) and puts it in a
// window group of its own.
void SetKindAlone(QWidget* window, const char* kind) {
    xcb_connection_t* connection = Connection();
    if (!connection) return;
    // Qt writes the window's type when it creates the X11 window (winId() here) and again only
    // when the window's flags change, which they do not after this.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const auto [type, kind0, kind1] =
        Atoms<3>(connection, {"_NET_WM_WINDOW_TYPE", kind, "_NET_WM_WINDOW_TYPE_NORMAL"});
    const xcb_atom_t kinds[] = {kind0, kind1};
    if (type == XCB_ATOM_NONE || kinds[0] == XCB_ATOM_NONE || kinds[1] == XCB_ATOM_NONE) return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, type, XCB_ATOM_ATOM, 32, 2, kinds);
    // A window of a kind other than normal without WM_TRANSIENT_FOR is taken as transient for
    // its whole group (openbox does so, after the rule for dialogs), and Qt puts every window of
    // the program in one group: it gets a group of its own. WM_HINTS is nine 32-bit items, the
    // group the last, set by the flag WindowGroupHint (1 << 6); the rest of what Qt wrote stays.
    constexpr std::uint32_t WindowGroupHint = 1U << 6;
    std::uint32_t hints[9] = {};
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9),
            nullptr)) {
        if (reply->format == 32) {
            const int items = std::min(xcb_get_property_value_length(reply) / 4, 9);
            std::memcpy(hints, xcb_get_property_value(reply), static_cast<std::size_t>(items) * 4);
        }
        std::free(reply);
    }
    hints[0] |= WindowGroupHint;
    hints[8] = id;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS,
                        32, 9, hints);
    xcb_flush(connection);
}

// The name that the running window manager gives itself (_NET_WM_NAME of the window named by
// _NET_SUPPORTING_WM_CHECK); empty where none says.
std::string WindowManagerName(xcb_connection_t* c) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto [check, name, utf8] =
        Atoms<3>(c, {"_NET_SUPPORTING_WM_CHECK", "_NET_WM_NAME", "UTF8_STRING"});
    if (check == XCB_ATOM_NONE || name == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return {};
    xcb_window_t wm = XCB_WINDOW_NONE;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr)) {
        if (reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            std::memcpy(&wm, xcb_get_property_value(reply), 4);
        std::free(reply);
    }
    if (wm == XCB_WINDOW_NONE) return {};
    std::string said;
    if (xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, wm, name, utf8, 0, 64), nullptr)) {
        if (reply->format == 8)
            said.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
    }
    return said;
}

}  // namespace

void MarkAsToolWindow(QWidget* window) {
    SetKindAlone(window, "_NET_WM_WINDOW_TYPE_UTILITY");
}

void MarkAsFixedDialog(QWidget* window) {
    xcb_connection_t* connection = Connection();
    if (!connection) return;
    // Openbox draws a minimise box on every window of the normal, dialog and utility kinds
    // whatever its Motif hints say, and leaves it off only the toolbar and menu kinds; it keeps
    // such a window in the normal layer, raised, focused and listed by Alt+Tab as any other.
    // Other managers go by the Motif hints that Qt writes from the window's flags.
    if (WindowManagerName(connection) == "Openbox")
        SetKindAlone(window, "_NET_WM_WINDOW_TYPE_TOOLBAR");
}

}  // namespace ui
