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
    if (!initialName.isEmpty()) {
        const QFileInfo info(initialName);
        if (initialName.contains(QLatin1Char('/')) && info.dir().exists()) {
            dialog.setDirectory(info.dir());
        }
        dialog.selectFile(info.fileName().isEmpty() ? initialName : info.fileName());
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen.first();
}
