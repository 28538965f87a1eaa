/*
 * Drives the Qt file dialog service through real modal dialogs. RunDialog starts a repeating timer
 * before it calls Execute, so the timer's slot runs inside the dialog's own modal loop. There it
 * copies the dialog's settings into a SeenDialog and then cancels or accepts the dialog. Each test
 * compares those settings with the FileDialogSpec it gave, and compares Execute's result with what
 * the answer should yield. The last test covers names the dialog cannot place in a local folder,
 * which must come back as given apart from an added default suffix.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/FileDialogs.h"

namespace {

// A snapshot taken when the dialog is first found. confirmOverwrite is the inverse of the
// DontConfirmOverwrite option, and directory is the absolute path of the folder the dialog shows.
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

// What the user does in the dialog: cancels, accepts the name it shows, or chooses another.
struct Answer {
    // Cancel rejects the dialog, Accept takes whatever name it already shows, and Choose types
    // name first; name is read only for Choose.
    enum { Cancel, Accept, Choose } what;
    QString name;
};

// Opens the dialog, records how it looks, then answers.
std::optional<QString> RunDialog(const FileDialogSpec& dialogSpec, const QString& initial,
                                 const Answer& answer, SeenDialog* seen) {
    // The timer has to be running before Execute, because Execute blocks in the dialog's modal
    // loop; the 10 ms ticks run inside that loop.
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Ticks that fire before the dialog is up find no modal file dialog and simply wait for
        // the next tick.
        if (dialog == nullptr) {
            return;
        }
        // Stopping first means the dialog is inspected and answered once, even if it is still open
        // on a later tick.
        timer.stop();
        seen->objectName = dialog->objectName();
        seen->acceptMode = dialog->acceptMode();
        seen->fileMode = dialog->fileMode();
        seen->filters = dialog->nameFilters();
        seen->defaultSuffix = dialog->defaultSuffix();
        // The option is negative, so its absence means overwriting will be confirmed.
        seen->confirmOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        seen->nonNative = dialog->testOption(QFileDialog::DontUseNativeDialog);
        seen->directory = dialog->directory().absolutePath();
        if (answer.what == Answer::Cancel) {
            dialog->reject();
        } else {
            if (answer.what == Answer::Choose) {
                // Typed into the name field, as a user would.
                auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                // When no line edit with that object name is found, selectFile still puts the name
                // into the dialog, so the test does not depend on how the dialog is laid out.
                if (field != nullptr) {
                    field->setText(answer.name);
                } else {
                    dialog->selectFile(answer.name);
                }
            }
            // Accepting ends the modal loop, so Execute returns the dialog's selection.
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    timer.start();
    // Execute opens the dialog and returns the selected file, or an empty optional when the dialog
    // is cancelled.
    QtFileDialogService service;
    return service.Execute(dialogSpec, initial);
}

// The initial name lies inside dir, so the dialog is expected to open on dir itself, while the
// typed name is what comes back.
TEST(FileDialogsTest, SaveDialogCarriesItsSpecAndReturnsTheChosenFile) {
    QTemporaryDir dir;
    FileDialogSpec dialogSpec;
    dialogSpec.name = QStringLiteral("SaveDialog1");
    dialogSpec.kind = FileDialogSpec::Kind::Save;
    dialogSpec.defaultSuffix = QStringLiteral("gbk");
    dialogSpec.filter = QStringLiteral("Backup do Interbase (*.gbk)");
    // This flag is expected to show up as confirmOverwrite on the dialog.
    dialogSpec.overwritePrompt = true;
    SeenDialog seen;
    const QString chosen = dir.filePath(QStringLiteral("novo.gbk"));
    const std::optional<QString> result =
        RunDialog(dialogSpec, dir.filePath(QStringLiteral("Quorvex_2024_01_02.gbk")),
                  {Answer::Choose, chosen}, &seen);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, chosen);
    EXPECT_EQ(seen.objectName, QStringLiteral("SaveDialog1"));
    EXPECT_EQ(seen.acceptMode, QFileDialog::AcceptSave);
    EXPECT_EQ(seen.filters, QStringList{QStringLiteral("Backup do Interbase (*.gbk)")});
    EXPECT_EQ(seen.defaultSuffix, QStringLiteral("gbk"));
    EXPECT_TRUE(seen.confirmOverwrite);
    // The service is expected to ask for Qt's own dialog rather than the platform's.
    EXPECT_TRUE(seen.nonNative);
    EXPECT_EQ(seen.directory, QDir(dir.path()).absolutePath());
}

// With fileMustExist set, an open dialog must use ExistingFile mode, and it must never confirm
// overwriting; a cancel yields no value.
TEST(FileDialogsTest, OpenDialogWantsAnExistingFileAndCancelGivesNothing) {
    FileDialogSpec dialogSpec;
    dialogSpec.name = QStringLiteral("OpenDialog1");
    dialogSpec.kind = FileDialogSpec::Kind::Open;
    dialogSpec.defaultSuffix = QStringLiteral("gbk");
    dialogSpec.filter = QStringLiteral("Backup do Interbase (*.gbk)");
    dialogSpec.fileMustExist = true;
    SeenDialog seen;
    // Cancel ignores the name, so an empty one is enough here.
    EXPECT_FALSE(RunDialog(dialogSpec, QString(), {Answer::Cancel, {}}, &seen).has_value());
    EXPECT_EQ(seen.objectName, QStringLiteral("OpenDialog1"));
    EXPECT_EQ(seen.acceptMode, QFileDialog::AcceptOpen);
    EXPECT_EQ(seen.fileMode, QFileDialog::ExistingFile);
    EXPECT_FALSE(seen.confirmOverwrite);
}

// Names this workstation cannot place in one of its folders (the server's Windows paths) come
// back as they were given, not inside the dialog's folder.
TEST(FileDialogsTest, ANameAcceptedUnchangedComesBackAsItWasGiven) {
    QTemporaryDir dir;
    const QString here = dir.filePath(QStringLiteral("Quorvex_2024_01_02.gbk"));
    // Each case gives a default suffix, the initial name, and the result expected when the user
    // accepts without typing. For example, "D:\BACKUPS\Q" with suffix gbk comes back as
    // "D:\BACKUPS\Q.gbk". The relative name, the missing Unix folder and the name inside an
    // existing folder all come back unchanged.
    const struct {
        QString suffix;
        QString initial;
        QString expected;
    } cases[] = {
        {QStringLiteral("gdb"), QStringLiteral("\\\\SRV\\C\\DADOS\\BASE.GDB"),
         QStringLiteral("\\\\SRV\\C\\DADOS\\BASE.GDB")},
        {QStringLiteral("gbk"), QStringLiteral("D:\\BACKUPS\\Q.gbk"),
         QStringLiteral("D:\\BACKUPS\\Q.gbk")},
        // The default suffix is added as the dialog would add it.
        {QStringLiteral("gbk"), QStringLiteral("D:\\BACKUPS\\Q"),
         QStringLiteral("D:\\BACKUPS\\Q.gbk")},
        {QStringLiteral("gbk"), QStringLiteral("Quorvex_2024_01_02.gbk"),
         QStringLiteral("Quorvex_2024_01_02.gbk")},
        {QStringLiteral("gbk"), QStringLiteral("/nao/existe/Q.gbk"),
         QStringLiteral("/nao/existe/Q.gbk")},
        {QStringLiteral("gbk"), here, here},
    };
    for (const auto& c : cases) {
        FileDialogSpec dialogSpec;
        dialogSpec.name = QStringLiteral("SaveDialog2");
        dialogSpec.kind = FileDialogSpec::Kind::Save;
        dialogSpec.defaultSuffix = c.suffix;
        SeenDialog seen;
        EXPECT_EQ(RunDialog(dialogSpec, c.initial, {Answer::Accept, {}}, &seen),
                  std::optional<QString>(c.expected))
            << c.initial.toStdString();
    }
    // Another name typed over a Windows one is the dialog's choice.
    FileDialogSpec dialogSpec;
    // No name or suffix is set here; the typed path in an existing folder must win over the
    // Windows path that was shown.
    dialogSpec.kind = FileDialogSpec::Kind::Save;
    SeenDialog seen;
    const QString other = dir.filePath(QStringLiteral("outro.gdb"));
    EXPECT_EQ(RunDialog(dialogSpec, QStringLiteral("\\\\SRV\\C\\BASE.GDB"), {Answer::Choose, other},
                        &seen),
              std::optional<QString>(other));
}

}  // namespace
