/*
 * Builds one string from a fixed table of short lines. QT_TRANSLATE_NOOP only marks each literal
 * for translation and leaves it a plain C string; the translated text is fetched when HelpText
 * runs, line by line, so a sentence that spans several entries is translated in pieces.
 */
#include "grapher/help_text.h"

#include <QtGlobal>

#include "ui/language.h"

namespace grapher {
namespace {

// Line by line, blanks included: the text box breaks them at its width.
const char* const HelpLines[] = {
    QT_TRANSLATE_NOOP("ui", "Este proyecto debe ser conectado "),
    QT_TRANSLATE_NOOP("ui", "a un ADC 0804  para  visualizar la "),
    QT_TRANSLATE_NOOP("ui", "graficación.                                    "),
    QT_TRANSLATE_NOOP("ui", " "),
    QT_TRANSLATE_NOOP("ui", " Puedes simular un convertidor "),
    QT_TRANSLATE_NOOP("ui", "analógico digital conecta la tarjeta "),
    QT_TRANSLATE_NOOP("ui", "al puerto                                        "),
    QT_TRANSLATE_NOOP("ui", "           "),
    QT_TRANSLATE_NOOP("ui", "Paralelo, sube  los botones del "),
    QT_TRANSLATE_NOOP("ui", "DIPSW(8) con esta acción "),
    QT_TRANSLATE_NOOP("ui", "obtendrás todas las "),
    QT_TRANSLATE_NOOP("ui", "combinaciones que es entregada "),
    QT_TRANSLATE_NOOP("ui", "por un convertidor analógico "),
    QT_TRANSLATE_NOOP("ui", "digital"),
    QT_TRANSLATE_NOOP("ui", " Para serrar esta Ventana "),
    QT_TRANSLATE_NOOP("ui", "presiona el botón de ayuda"),
};

}  // namespace

QString HelpText() {
    QString text;
    // The lookup uses the entry exactly as written, so its leading and trailing spaces belong to
    // the source text that a translation must match.
    for (const char* line : HelpLines) text += ui::Tr(line) + QStringLiteral("\r\n");
    return text;
}

}  // namespace grapher
