/*
 * The stderr line is written and flushed before the box, which blocks until someone closes it.
 */
#include "ui/startup_failure.h"

#include <QGuiApplication>
#include <cstdio>

#include "ui/platform.h"

namespace ui {

bool PlatformTakesInput() {
    // A start can fail before the application object exists; stderr then carries the report alone.
    if (!QGuiApplication::instance()) return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void ReportStartupFailure(const std::string& line, const QString& box) {
    std::fprintf(stderr, "trainer-panel: %s\n", line.c_str());
    std::fflush(stderr);
    if (PlatformTakesInput()) MessageBox(box);
}

}  // namespace ui
