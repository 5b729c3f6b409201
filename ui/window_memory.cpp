/*
 * Stores values in one INI file, opened at first use and shared by later calls. Reading and
 * writing build the same key, so a value comes back only for the same screen size, window and
 * item.
 */
#include "ui/window_memory.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>

namespace ui {
namespace {

QString Key(const QScreen* screen, const QString& window, const QString& what) {
    // With no screen the size is QSize(), -1 by -1, so the key starts with "-1x-1/".
    const QSize size = screen ? screen->geometry().size() : QSize();
    // The two names go in through one arg call, so a "%4" inside the window's name is not
    // replaced.
    return QStringLiteral("%1x%2/%3/%4").arg(size.width()).arg(size.height()).arg(window, what);
}

QSettings& File() {
    static QSettings settings(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/trainer-panel/windows.conf"),
        QSettings::IniFormat);
    return settings;
}

}  // namespace

bool RemembersWindows() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QVariant Recall(const QScreen* screen, const QString& window, const QString& what) {
    if (!RemembersWindows()) return {};
    return File().value(Key(screen, window, what));
}

void Remember(const QScreen* screen, const QString& window, const QString& what,
              const QVariant& value) {
    if (!RemembersWindows()) return;
    File().setValue(Key(screen, window, what), value);
    // The program may end at once, without destructors (std::quick_exit).
    File().sync();
}

}  // namespace ui
