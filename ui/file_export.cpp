/*
 * Carries an export from a suggested name to the disk and to the text shown when that fails. Error
 * numbers from the rt writer become short phrases, which the caller passes on to SaveFailedText to
 * make the full sentence. No state is kept between calls.
 */
#include "ui/file_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <string_view>

#include "rt/whole_file.h"
#include "ui/language.h"

namespace ui {
namespace {

// The phrases start in lower case and have no full stop, because SaveFailedText puts them after a
// colon and adds the stop. The path is looked at only for ENOENT, after the failure.
QString Reason(int error, const QString& path) {
    switch (error) {
        case ENOENT:
            // A folder that exists but takes no new files (/proc, for one) says the same.
            return QFileInfo(QFileInfo(path).absolutePath()).isDir()
                       ? Tr("no se pueden crear archivos en la carpeta")
                       : Tr("la carpeta no existe");
        case ENOTDIR:
            return Tr("una parte de la ruta no es una carpeta");
        case EACCES:
        case EPERM:
            return Tr("no hay permiso para escribir en la carpeta");
        case EROFS:
            return Tr("la carpeta está en un sistema de archivos de solo lectura");
        case ENOSPC:
        case EDQUOT:
            return Tr("no queda espacio en el disco");
        case EISDIR:
            return Tr("ya existe una carpeta con ese nombre");
        case ENAMETOOLONG:
            return Tr("el nombre es demasiado largo");
        case EIO:
            return Tr("error de entrada/salida del disco");
        case EFBIG:
            return Tr("el archivo es demasiado grande para el disco");
        case ELOOP:
            return Tr("la ruta tiene demasiados enlaces simbólicos");
        case EMFILE:
        case ENFILE:
            return Tr("hay demasiados archivos abiertos");
        case EBUSY:
        case ETXTBSY:
            return Tr("el archivo está en uso");
        case EEXIST:
            return Tr("no se pudo crear un archivo temporal junto a él");
        // For example, error 22 ends in "número 22".
        default:
            // The message stays in one language: the system's number, not its English text.
            return Tr("error del sistema número %1").arg(error);
    }
}

}  // namespace

std::optional<QString> WriteWholeFile(const QString& path, const QByteArray& bytes) {
    if (path.isEmpty()) return Reason(ENOENT, path);
    // The view carries its length, so zero bytes inside an image do not cut the file short.
    const int error = rt::WriteWholeFile(
        QFile::encodeName(path).toStdString(),
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (error == 0) return std::nullopt;
    return Reason(error, path);
}

QString SaveFailedText(const QString& path, const QString& reason) {
    // Both values go in with one arg call: a "%2" inside the path stays as it is, where chained
    // calls would replace it with the reason.
    return Tr("No se pudo guardar el archivo \"%1\": %2.").arg(path, reason);
}

QString SuggestedPath(QStandardPaths::StandardLocation kind, const QString& prefix,
                      const QString& extension, const QDateTime& now) {
    QString folder = QStandardPaths::writableLocation(kind);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    // The extension brings its own dot. Names differ by the second, so two exports within one
    // second get the same suggestion.
    const QString name = prefix + now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + extension;
    return QDir(folder).filePath(name);
}

}  // namespace ui
