// The windows' language: Spanish by default, with Qt's own dialogs in Spanish too; English when
// asked for, with Qt's dialogs in English; the Spanish texts exactly as they are without any
// translation loaded.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QTranslator>

#include "board_window/board_window.h"
#include "grapher/form2.h"
#include "grapher/help_text.h"
#include "sim_board/sim_board.h"
#include "tests/support/panel_fixture.h"
#include "ui/language.h"

namespace {

using testing_support::PanelTest;

// Every text a window shows or says: its title, and each widget's text, title, name and
// description, in the order of the widget tree.
QStringList TextsOf(QWidget* window) {
    QStringList texts{window->windowTitle()};
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
        if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w)) {
            texts << a->text(QAccessible::Name) << a->text(QAccessible::Description);
        }
    }
    return texts;
}

// The texts of the three windows, made anew in the language installed.
QStringList AllTexts() {
    sim::SimBoard board;
    board::BoardWindow boardWindow(board);
    grapher::Form2 grapher;
    panel::Form1 form;
    return TextsOf(&form) + TextsOf(&boardWindow) + TextsOf(&grapher) +
           QStringList{grapher::HelpText()};
}

// The label of a non-native file dialog's "Look in:" and the message box's OK button.
struct QtTexts {
    QString lookIn, fileName, ok, cancel;
};
QtTexts StandardDialogTexts() {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Tavrek"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    return {dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"))->text(),
            dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text(),
            box.button(QMessageBox::Ok)->text(), box.button(QMessageBox::Cancel)->text()};
}

class Language : public PanelTest {
  protected:
    void TearDown() override {
        ui::RemoveLanguage();
        PanelTest::TearDown();
    }
};

TEST_F(Language, SpanishIsTheTextsAsWrittenWithQtsDialogsInSpanish) {
    const QStringList untranslated = AllTexts();
    ASSERT_TRUE(ui::InstallLanguage(ui::Language::Spanish));
    EXPECT_EQ(AllTexts(), untranslated);
    const QtTexts qt = StandardDialogTexts();
    EXPECT_EQ(qt.lookIn, QStringLiteral("Ver en:"));
    EXPECT_EQ(qt.fileName, QStringLiteral("&Nombre de fichero:"));
    EXPECT_EQ(qt.ok, QStringLiteral("Aceptar"));
    EXPECT_EQ(qt.cancel, QStringLiteral("Cancelar"));
}

TEST_F(Language, EnglishTranslatesTheWindowsAndLeavesQtsDialogsInEnglish) {
    const QStringList spanish = AllTexts();
    ASSERT_TRUE(ui::InstallLanguage(ui::Language::English));
    const QStringList english = AllTexts();
    ASSERT_EQ(english.size(), spanish.size());
    // A table of texts as shown in each language.
    const std::pair<const char*, const char*> shown[] = {
        {"Salir", "Exit"},
        {"Graficador", "Grapher"},
        {"Tarjeta simulada", "Simulated board"},
        {"graficador", "grapher"},
        {"D3 encender", "D3 on"},
        {"Gira el motor 1 a la derecha hasta que se pulse Stop",
         "Turns motor 1 right until Stop is pressed"},
        {"Puerto mostrado", "Port shown"},
    };
    for (const auto& [es, en] : shown) {
        const qsizetype at = spanish.indexOf(QString::fromUtf8(es));
        ASSERT_GE(at, 0) << es;
        EXPECT_EQ(english[at], QString::fromUtf8(en)) << es;
    }
    // No text with a Spanish letter is left untranslated.
    for (const QString& text : english) {
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[áéíóúñÁÉÍÓÚÑ¿¡]"))))
            << text.toStdString();
    }
    const QtTexts qt = StandardDialogTexts();
    EXPECT_EQ(qt.lookIn, QStringLiteral("Look in:"));
    EXPECT_EQ(qt.ok, QStringLiteral("OK"));
}

// Under English no Spanish word is left anywhere: in the windows' texts, in the board's drawn
// texts (the direction marker, the motors' last turn) and in the timer's state; and the
// translation table has an English text for every Spanish one.
TEST_F(Language, EnglishLeavesNoSpanishWordInAnyText) {
    ASSERT_TRUE(ui::InstallLanguage(ui::Language::English));
    QStringList english = AllTexts();
    for (const char* drawn : {"DATOS IN", "DATOS OUT", "Derecha", "Izquierda", "PAUSA",
                              "Interruptor DIP", "Cronograma", "Escala"})
        english << ui::Tr(drawn);
    const QRegularExpression spanish(QStringLiteral(
        "\\b(de|del|la|las|el|los|y|en el|Pausa|PAUSA|Derecha|Izquierda|DATOS|Interruptor|"
        "Cronograma|Escala|Regresar|Salir|Lectura|Inicio|Ayuda|Puerto|Tarjeta|encendido|"
        "apagado)\\b"));
    for (const QString& text : english) EXPECT_FALSE(text.contains(spanish)) << text.toStdString();
    // Every message of the table is translated, and the translation is not the Spanish text
    // but where a text reads the same in both (a name, a number, a unit).
    QFile ts(QStringLiteral(TRAINER_SOURCE_DIR "/ui/translations/trainer_en.ts"));
    ASSERT_TRUE(ts.open(QIODevice::ReadOnly));
    const QString table = QString::fromUtf8(ts.readAll());
    const QRegularExpression message(
        QStringLiteral("<source>([^<]*)</source>\\s*<translation>([^<]*)</translation>"));
    int messages = 0;
    for (auto it = message.globalMatch(table); it.hasNext(); ++messages) {
        const auto m = it.next();
        const QString source = m.captured(1), translation = m.captured(2);
        EXPECT_FALSE(translation.isEmpty()) << source.toStdString();
        if (source.contains(spanish)) {
            EXPECT_NE(translation, source) << source.toStdString();
        }
    }
    EXPECT_EQ(messages, table.count(QStringLiteral("<message>")));
}

// The port picker's application comes and goes before the program's own: its translator goes
// with it, and the next language is installed on the application there is then.
TEST_F(Language, ATranslatorEndedWithItsApplicationIsForgotten) {
    ASSERT_TRUE(ui::InstallLanguage(ui::Language::English));
    delete QCoreApplication::instance()->findChild<QTranslator*>();
    EXPECT_EQ(ui::Tr("Salir"), QStringLiteral("Salir"));
    ASSERT_TRUE(ui::InstallLanguage(ui::Language::English));
    EXPECT_EQ(ui::Tr("Salir"), QStringLiteral("Exit"));
}

TEST_F(Language, TheEnglishTranslationIsComplete) {
    QFile ts(QStringLiteral(TRAINER_SOURCE_DIR "/ui/translations/trainer_en.ts"));
    ASSERT_TRUE(ts.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ts.readAll());
    EXPECT_GT(text.count(QStringLiteral("<message>")), 100);
    EXPECT_FALSE(text.contains(QStringLiteral("type=\"unfinished\"")));
    EXPECT_FALSE(text.contains(QStringLiteral("<translation></translation>")));
}

}  // namespace
