#pragma once
// The open and save file dialogs, behind an interface that tests replace.

#include <QString>

#include <optional>

class QWidget;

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

class QtFileDialogService : public FileDialogService {
public:
    explicit QtFileDialogService(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    std::optional<QString> Execute(const FileDialogSpec& dialogSpec,
                                   const QString& initialName) override;

private:
    QWidget* parent_;
};
