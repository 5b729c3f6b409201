#include "ui/file_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>

#include "ui/language.h"

namespace ui {
namespace {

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
        default:
            // The message stays in one language: the system's number, not its English text.
            return Tr("error del sistema número %1").arg(error);
    }
}

// A temporary file next to the target, created anew (never an existing file), mode 0666 less
// the umask like any new file. Returns its descriptor, or -1 with errno set.
int CreateTemporary(const QByteArray& target, QByteArray& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name =
            target + ".tmp-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(attempt);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Writes into a target that is not a regular file (a device such as /dev/full, a FIFO) as it
// is: renaming a new file over it would replace the device node itself.
std::optional<QString> WriteInPlace(const QByteArray& target, const QString& path,
                                    const QByteArray& bytes) {
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Reason(errno, path);
    bool ok = WriteAll(fd, bytes);
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) return std::nullopt;
    return Reason(error, path);
}

}  // namespace

std::optional<QString> WriteWholeFile(const QString& path, const QByteArray& bytes) {
    if (path.isEmpty()) return Reason(ENOENT, path);
    QByteArray target = QFile::encodeName(path);
    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode))
            return WriteInPlace(target, path, bytes);
        // A link to a file: the file is replaced, the link stays.
        if (char* real = ::realpath(target.constData(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    QByteArray temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0) return Reason(errno, path);
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.constData(), target.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (ok) return std::nullopt;
    ::unlink(temporary.constData());
    return Reason(error, path);
}

QString SaveFailedText(const QString& path, const QString& reason) {
    return Tr("No se pudo guardar el archivo \"%1\": %2.").arg(path, reason);
}

QString SuggestedPath(QStandardPaths::StandardLocation kind, const QString& prefix,
                      const QString& extension, const QDateTime& now) {
    QString folder = QStandardPaths::writableLocation(kind);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    const QString name = prefix + now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + extension;
    return QDir(folder).filePath(name);
}

}  // namespace ui
