#pragma once
// The language of the windows. Spanish, the panel's own, is the default: the program's texts are
// written in it, and Qt's own texts (the buttons and captions of the file dialogs and message
// boxes) come from Qt's Spanish translation. English is a translation of the program's texts,
// chosen only on request (--lang=en, TRAINER_LANG=en), never from the locale.

#include <QString>
#include <optional>
#include <string>

namespace ui {

enum class Language { Spanish, English };

// "es" or "en"; nothing for anything else.
std::optional<Language> ParseLanguage(const std::string& name);

// Loads the translations of the language into the application (which must exist), in place of
// those of a language installed before. Returns
// false, after one line on stderr, if Qt's Spanish texts are not installed; the windows then
// show Qt's own texts in English, and the program's in Spanish.
bool InstallLanguage(Language language);

// Takes the installed language's translations out again: the program's texts as written, Qt's
// in English (as in the tests).
void RemoveLanguage();

// The text in the windows' language: the Spanish text as written, or its translation.
// lupdate finds the texts as tr() calls in namespace ui (context "ui"); in tables, mark them
// with QT_TRANSLATE_NOOP("ui", "...") and pass the entry to Tr where it is shown.
QString Tr(const char* spanish);

}  // namespace ui
