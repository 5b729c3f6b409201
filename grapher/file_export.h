#pragma once
// The grapher's exports: written whole or not at all (ui/file_export.h), under dated names.

#include <QDateTime>
#include <QString>

#include "ui/file_export.h"

namespace grapher {

using ui::SaveFailedText;
using ui::WriteWholeFile;

// Where a save dialog starts: the Pictures or Documents folder (the home folder when it does not
// exist), and a name with the date and time, e.g. "grafica-2026-12-22_16-40-05.png" or
// "muestras-2026-12-22_16-40-05.csv".
QString SuggestedPath(bool picture, const QDateTime& now);

}  // namespace grapher
