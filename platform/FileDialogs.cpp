#include "FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

std::optional<QString> QtFileDialogService::Execute(const FileDialogSpec& dialogSpec,
                                                    const QString& initialName) {
    QFileDialog dialog(parent_);
    dialog.setObjectName(dialogSpec.name);
    // The non-native dialog behaves the same on every desktop and can be driven by tests.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(dialogSpec.kind == FileDialogSpec::Kind::Save ? QFileDialog::AcceptSave
                                                                       : QFileDialog::AcceptOpen);
    dialog.setFileMode(dialogSpec.kind == FileDialogSpec::Kind::Open && dialogSpec.fileMustExist
                           ? QFileDialog::ExistingFile
                           : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !dialogSpec.overwritePrompt);
    if (!dialogSpec.filter.isEmpty()) {
        dialog.setNameFilter(dialogSpec.filter);
    }
    dialog.setDefaultSuffix(dialogSpec.defaultSuffix);
    dialog.setSizeGripEnabled(true);
    QString selected;
    if (!initialName.isEmpty()) {
        const QFileInfo info(initialName);
        if (initialName.contains(QLatin1Char('/')) && info.dir().exists()) {
            dialog.setDirectory(info.dir());
        }
        selected = info.fileName().isEmpty() ? initialName : info.fileName();
        dialog.selectFile(selected);
    }
    // What the dialog makes of the initial name: a name it cannot place in a folder here (a
    // Windows or \\host path, a relative name) gets the dialog's folder in front.
    const QStringList proposed = dialog.selectedFiles();
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    if (!initialName.isEmpty() && chosen == proposed) {
        // Accepted unchanged: the name as it was given, with the default suffix when the dialog
        // added one.
        const QString suffix = QLatin1Char('.') + dialogSpec.defaultSuffix;
        const bool suffixAdded = !dialogSpec.defaultSuffix.isEmpty() &&
                                 chosen.first().endsWith(suffix) && !selected.endsWith(suffix);
        return suffixAdded ? initialName + suffix : initialName;
    }
    return chosen.first();
}
