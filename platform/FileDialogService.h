#pragma once
// The open and save file dialogs, behind an interface that tests replace.

#include <QString>

#include <optional>

struct FileDialogSpec {
    enum class Kind { Open, Save };
    QString name;  // SaveDialog1, OpenDialog1, SaveDialog2
    Kind kind = Kind::Open;
    QString defaultSuffix;  // without the dot
    QString filter;         // e.g. "Backup do Interbase (*.gbk)"
    bool overwritePrompt = false;
    bool fileMustExist = false;
};

class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // The chosen file name, or nothing when the user cancelled.
    virtual std::optional<QString> Execute(const FileDialogSpec& dialogSpec,
                                           const QString& initialName) = 0;
};
