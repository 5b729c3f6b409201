/*
 * Restores, raises and activates top-level windows, sending the activation to the X server itself
 * when Qt runs on X11. The event filter undoes a minimise through ShowRestored, and BringToFront
 * begins with the same function before it asks for the keyboard. The filter belongs to the window
 * it watches and goes with it.
 */
#include "ui/window_manager.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>

namespace ui {
namespace {

class RestoreOnMinimise : public QObject {
  public:
    explicit RestoreOnMinimise(QWidget* window) : QObject(window), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The event arrives once the new state is set, so the restore itself, which leaves the
        // window not minimised, does not set this off again.
        if (watched == window_ && event->type() == QEvent::WindowStateChange &&
            window_->isMinimized()) {
            // Restored after the state change has been delivered, not inside it.
            QTimer::singleShot(0, window_, [w = QPointer<QWidget>(window_)] {
                // Before the timer fires the window may have been destroyed or restored by other
                // means, hence the guarded pointer and second test.
                if (w && w->isMinimized()) ShowRestored(w);
            });
        }
        return false;
    }

  private:
    QWidget* window_;
};

}  // namespace

void KeepRestored(QWidget* window) {
    window->installEventFilter(new RestoreOnMinimise(window));
}

void ShowRestored(QWidget* window) {
    if (window->isMinimized()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
}

void WaitUntilOnScreen(QWidget* window, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The native handle is null until the window has been created, so it is tested before
    // isExposed; a window hidden meanwhile ends the wait early.
    while (window->isVisible() &&
           !(window->windowHandle() && window->windowHandle()->isExposed()) &&
           std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

void BringToFront(QWidget* window) {
    ShowRestored(window);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    // internalWinId gives 0 for a window with no native one yet, without creating it.
    if (!c || !window->internalWinId()) {
        window->activateWindow();
        return;
    }
    static constexpr char Name[] = "_NET_ACTIVE_WINDOW";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof Name - 1, Name), nullptr);
    if (!atom) {
        window->activateWindow();
        return;
    }
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = static_cast<xcb_window_t>(window->internalWinId());
    request.type = atom->atom;
    request.data.data32[0] = 2;  // source: a pager, that is the user
    request.data.data32[1] = XCB_CURRENT_TIME;
    std::free(atom);
    // The message goes to the root window, where the window manager listens; the window to
    // activate is named inside it.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    // xcb buffers requests, so without the flush this one could sit unsent.
    xcb_flush(c);
}

}  // namespace ui
