/*
 * Undoes a minimise with an event filter that is a child of the window it watches, so the two are
 * destroyed together.
 */
#include "ui/window_manager.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace ui {
namespace {

class RestoreOnMinimise : public QObject {
  public:
    explicit RestoreOnMinimise(QWidget* window) : QObject(window), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::WindowStateChange &&
            window_->isMinimized()) {
            // Restored after the state change has been delivered, not inside it.
            QTimer::singleShot(0, window_, [w = QPointer<QWidget>(window_)] {
                // By the time the event loop gets here the window may be gone or already restored,
                // so both are checked again.
                if (w && w->isMinimized()) ShowRestored(w);
            });
        }
        // The event is only observed; the window still handles it.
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
        // showNormal also clears the maximised and full-screen states, so the window returns at
        // its normal size.
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
}

}  // namespace ui
