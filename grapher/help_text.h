#pragma once
// The help text that "Ayuda" shows over the plot.

#include <QString>

namespace grapher {

// The sixteen lines, each followed by CR LF, the last one included.
QString HelpText();

}  // namespace grapher
