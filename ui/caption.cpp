/*
 * Turns captions into the text they show and back, so that a text passed through LiteralCaption
 * and then ShownCaption comes out unchanged.
 */
#include "ui/caption.h"

namespace ui {

QString ShownCaption(const QString& caption) {
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            // Pairs are taken from the left: "&&&A" shows "&A". A lone mark at the end is dropped.
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&')) {
                shown += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        shown += caption[i];
    }
    return shown;
}

QString LiteralCaption(const QString& text) {
    QString caption = text;
    return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace ui
