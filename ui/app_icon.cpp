#include "ui/app_icon.h"

#include <QGuiApplication>
#include <QIcon>
#include <QString>

namespace ui {

void InstallAppIcon() {
    // The icon's PNG renderings are built into the program (ui/CMakeLists.txt), so the window
    // has its icon wherever the program runs from, installed or not.
    QIcon icon;
    for (const int size : {48, 128, 256})
        icon.addFile(QStringLiteral(":/icons/trainer-panel-%1.png").arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopFileName));
}

}  // namespace ui
