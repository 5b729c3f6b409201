#pragma once
// How the program reports a start that fails: one English line on stderr, where people search
// for it, and, where someone can read and close it, a box in the windows' language.

#include <QString>
#include <string>

namespace ui {

// Whether the Qt platform of the running application takes input (the offscreen and minimal
// platforms do not: a box there would wait for ever).
bool PlatformTakesInput();

// Prints "trainer-panel: LINE" on stderr and, on a platform that takes input, shows the box and
// waits until it is closed. Needs the QApplication only for the box.
void ReportStartupFailure(const std::string& line, const QString& box);

}  // namespace ui
