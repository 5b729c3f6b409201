#include "grapher/file_export.h"

namespace grapher {

QString SuggestedPath(bool picture, const QDateTime& now) {
    return picture ? ui::SuggestedPath(QStandardPaths::PicturesLocation, QStringLiteral("grafica-"),
                                       QStringLiteral(".png"), now)
                   : ui::SuggestedPath(QStandardPaths::DocumentsLocation,
                                       QStringLiteral("muestras-"), QStringLiteral(".csv"), now);
}

}  // namespace grapher
