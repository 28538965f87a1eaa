#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/FileDialogs.h"

namespace {

struct SeenDialog {
    QString objectName;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QStringList filters;
    QString defaultSuffix;
    bool confirmOverwrite = false;
    bool nonNative = false;
    QString directory;
};

// Opens the dialog, records how it looks, then accepts `choose` (or cancels when it is empty).
std::optional<QString> RunDialog(const FileDialogSpec& dialogSpec, const QString& initial,
                                 const QString& choose, SeenDialog* seen) {
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        timer.stop();
        seen->objectName = dialog->objectName();
        seen->acceptMode = dialog->acceptMode();
        seen->fileMode = dialog->fileMode();
        seen->filters = dialog->nameFilters();
        seen->defaultSuffix = dialog->defaultSuffix();
        seen->confirmOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        seen->nonNative = dialog->testOption(QFileDialog::DontUseNativeDialog);
        seen->directory = dialog->directory().absolutePath();
        if (choose.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(choose);
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    timer.start();
    QtFileDialogService service;
    return service.Execute(dialogSpec, initial);
}

TEST(FileDialogsTest, SaveDialogCarriesItsSpecAndReturnsTheChosenFile) {
    QTemporaryDir dir;
    FileDialogSpec dialogSpec;
    dialogSpec.name = QStringLiteral("SaveDialog1");
    dialogSpec.kind = FileDialogSpec::Kind::Save;
    dialogSpec.defaultSuffix = QStringLiteral("gbk");
    dialogSpec.filter = QStringLiteral("Backup do Interbase (*.gbk)");
    dialogSpec.overwritePrompt = true;
    SeenDialog seen;
    const QString chosen = dir.filePath(QStringLiteral("novo.gbk"));
    const std::optional<QString> result = RunDialog(
        dialogSpec, dir.filePath(QStringLiteral("Quorvex_2024_01_02.gbk")), chosen, &seen);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, chosen);
    EXPECT_EQ(seen.objectName, QStringLiteral("SaveDialog1"));
    EXPECT_EQ(seen.acceptMode, QFileDialog::AcceptSave);
    EXPECT_EQ(seen.filters, QStringList{QStringLiteral("Backup do Interbase (*.gbk)")});
    EXPECT_EQ(seen.defaultSuffix, QStringLiteral("gbk"));
    EXPECT_TRUE(seen.confirmOverwrite);
    EXPECT_TRUE(seen.nonNative);
    EXPECT_EQ(seen.directory, QDir(dir.path()).absolutePath());
}

TEST(FileDialogsTest, OpenDialogWantsAnExistingFileAndCancelGivesNothing) {
    FileDialogSpec dialogSpec;
    dialogSpec.name = QStringLiteral("OpenDialog1");
    dialogSpec.kind = FileDialogSpec::Kind::Open;
    dialogSpec.defaultSuffix = QStringLiteral("gbk");
    dialogSpec.filter = QStringLiteral("Backup do Interbase (*.gbk)");
    dialogSpec.fileMustExist = true;
    SeenDialog seen;
    EXPECT_FALSE(RunDialog(dialogSpec, QString(), QString(), &seen).has_value());
    EXPECT_EQ(seen.objectName, QStringLiteral("OpenDialog1"));
    EXPECT_EQ(seen.acceptMode, QFileDialog::AcceptOpen);
    EXPECT_EQ(seen.fileMode, QFileDialog::ExistingFile);
    EXPECT_FALSE(seen.confirmOverwrite);
}

}  // namespace
