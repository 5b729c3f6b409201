#pragma once
// Writing an exported file whole or not at all (rt/whole_file.h: a new file beside the target,
// renamed over it once on disk, the old file's mode and owner kept, a link kept a link), and
// saying why not, in Spanish, for the operator.

#include <QByteArray>
#include <QDateTime>
#include <QStandardPaths>
#include <QString>
#include <optional>

namespace ui {

// Writes `bytes` to `path`. Returns nothing when the file is written, or the reason it is not.
std::optional<QString> WriteWholeFile(const QString& path, const QByteArray& bytes);

// The message box's text for a file that could not be written.
QString SaveFailedText(const QString& path, const QString& reason);

// Where a save dialog starts: the user's folder of the given kind (falling back to the home
// folder when it does not exist), and a file name of the prefix, the date and time and the
// extension, e.g. "grafica-2026-12-22_16-40-05.png".
QString SuggestedPath(QStandardPaths::StandardLocation folder, const QString& prefix,
                      const QString& extension, const QDateTime& now);

}  // namespace ui
