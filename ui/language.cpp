#include "ui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <cstdio>

namespace ui {

std::optional<Language> ParseLanguage(const std::string& name) {
    if (name == "es") return Language::Spanish;
    if (name == "en") return Language::English;
    return std::nullopt;
}

namespace {

// Owned by the application, so that it goes with it: a dialog's application made and ended
// before the program's own (the port picker) takes its translator along, and this forgets it.
QPointer<QTranslator> installed;

void Install(QTranslator* translator, Language language) {
    RemoveLanguage();
    QCoreApplication::installTranslator(translator);
    installed = translator;
    // Dates, numbers and Qt's dialogs (the file dialog's month names) in the same language.
    QLocale::setDefault(language == Language::English
                            ? QLocale(QLocale::English, QLocale::UnitedStates)
                            : QLocale(QLocale::Spanish, QLocale::Spain));
}

}  // namespace

void RemoveLanguage() {
    QLocale::setDefault(QLocale::system());
    if (installed.isNull()) return;
    QCoreApplication::removeTranslator(installed);
    delete installed.data();
}

bool InstallLanguage(Language language) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (language == Language::English) {
        // The program's English texts, built into the binary; Qt's own are English already.
        if (!translator->load(QStringLiteral(":/i18n/trainer_en.qm"))) {
            delete translator;
            return false;
        }
        Install(translator, language);
        return true;
    }
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_es"), folder)) {
        // Said in Spanish, the language asked for.
        std::fprintf(stderr,
                     "trainer-panel: los textos de Qt en español no están instalados "
                     "(%s/qtbase_es.qm); los botones de los diálogos saldrán en inglés: instale "
                     "qt6-translations-l10n\n",
                     qPrintable(folder));
        delete translator;
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
        return false;
    }
    Install(translator, language);
    return true;
}

QString Tr(const char* spanish) {
    return QCoreApplication::translate("ui", spanish);
}

}  // namespace ui
