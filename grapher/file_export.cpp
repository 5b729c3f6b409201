/*
 * Saves bytes through a temporary file beside the target: they are written, synced and closed, and
 * only then does a rename give them the final name, so a failure on the way leaves an earlier file
 * of that name as it was. An error travels as an errno value and ends as a translated phrase for
 * SaveFailedText. SuggestedPath stands apart and only builds the name offered for a save.
 */
#include "grapher/file_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

#include "ui/language.h"

namespace grapher {
namespace {

// The path matters only for ENOENT. The phrases have no full stop, as SaveFailedText adds it.
QString Reason(int error, const QString& path) {
    switch (error) {
        case ENOENT:
            // A folder that exists but takes no new files (/proc, for one) says the same.
            return QFileInfo(QFileInfo(path).absolutePath()).isDir()
                       ? ui::Tr("no se pueden crear archivos en la carpeta")
                       : ui::Tr("la carpeta no existe");
        case ENOTDIR:
            return ui::Tr("una parte de la ruta no es una carpeta");
        case EACCES:
        case EPERM:
            return ui::Tr("no hay permiso para escribir en la carpeta");
        case EROFS:
            return ui::Tr("la carpeta está en un sistema de archivos de solo lectura");
        case ENOSPC:
        case EDQUOT:
            return ui::Tr("no queda espacio en el disco");
        case EISDIR:
            return ui::Tr("ya existe una carpeta con ese nombre");
        case ENAMETOOLONG:
            return ui::Tr("el nombre es demasiado largo");
        case EIO:
            return ui::Tr("error de entrada/salida del disco");
        default:
            return QString::fromLocal8Bit(std::strerror(error));
    }
}

// A temporary file next to the target, created anew (never an existing file), mode 0666 less
// the umask like any new file. Returns its descriptor, or -1 with errno set.
int CreateTemporary(const QByteArray& target, QByteArray& name) {
    // For "a.csv" in process 41 the names run "a.csv.tmp-41-0", "a.csv.tmp-41-1" and so on; only a
    // name already taken leads to another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name =
            target + ".tmp-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(attempt);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. An empty array
// succeeds without a write.
bool WriteAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of zero sets no errno, and the caller needs one to report.
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

std::optional<QString> WriteWholeFile(const QString& path, const QByteArray& bytes) {
    // Without this check an empty path would create ".tmp-…" in the current directory.
    if (path.isEmpty()) return Reason(ENOENT, path);
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0) return Reason(errno, path);
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // Taken at once, since close and unlink may overwrite errno.
    int error = ok ? 0 : errno;
    // The descriptor is closed in every case, but its error counts only when nothing failed
    // before, so the first cause is reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // Both names share a folder, so the rename replaces an existing target in one step.
    if (ok && ::rename(temporary.constData(), target.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (ok) return std::nullopt;
    ::unlink(temporary.constData());
    return Reason(error, path);
}

QString SaveFailedText(const QString& path, const QString& reason) {
    // Both arguments go in by one call, so a "%2" inside the path stays as it is.
    return ui::Tr("No se pudo guardar el archivo \"%1\": %2.").arg(path, reason);
}

QString SuggestedPath(bool picture, const QDateTime& now) {
    QString folder = QStandardPaths::writableLocation(picture ? QStandardPaths::PicturesLocation
                                                              : QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    // The name is exact to the second: two calls within one second suggest the same file.
    const QString name = (picture ? QStringLiteral("grafica-") : QStringLiteral("muestras-")) +
                         now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
                         (picture ? QStringLiteral(".png") : QStringLiteral(".csv"));
    return QDir(folder).filePath(name);
}

}  // namespace grapher
