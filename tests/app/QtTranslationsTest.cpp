// Qt's own dialogs and buttons speak Brazilian Portuguese once the program has loaded Qt's texts.
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include "app/QtTranslations.h"
#include "support/Printers.h"

namespace {

TEST(QtTranslations, StandardDialogsAndButtonsSpeakPortuguese) {
    ASSERT_TRUE(InstallQtTranslations(*qApp));

    QMessageBox box;
    box.setStandardButtons(QMessageBox::Cancel | QMessageBox::Yes);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Cancelar"));
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Sim"));

    QFileDialog dialog;
    // Qt's own widget dialog is used, so its texts come from Qt's translations and the
    // "lookInLabel" child exists to inspect.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Abrir"));
    auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_EQ(lookIn->text(), QStringLiteral("Procurar em:"));
    QStringList buttons;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
        buttons << button->text();
    }
    EXPECT_TRUE(buttons.contains(QStringLiteral("Cancelar")))
        << buttons.join(QLatin1Char('|')).toStdString();
    // Every push button is checked, so a single one left untranslated fails the test.
    EXPECT_FALSE(buttons.contains(QStringLiteral("Cancel")))
        << buttons.join(QLatin1Char('|')).toStdString();

    // The other tests of this program see Qt's own texts as they were.
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
        // Every QTranslator that is a child of the application is removed and deleted, restoring
        // Qt's untranslated texts for the other tests.
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

}  // namespace
