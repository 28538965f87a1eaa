#pragma once
// Stand-ins for the seams that need a person or a broken world: message boxes, file dialogs, the
// process runner, the file-system probe and the clock. Each records what it was asked and answers
// from a script.

#include <QDate>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileDialogs.h"
#include "platform/FileSystemProbe.h"
#include "platform/Messages.h"
#include "platform/ProcessRunner.h"
#include "support/Printers.h"

// One message shown through the message service.
struct ShownMessage {
    enum class Kind { Dialog, Box, Exception };
    Kind kind = Kind::Dialog;
    MsgDlgType type = MsgDlgType::Warning;  // dialogs only
    QString caption;                        // the dialog kind's caption, the box's own caption
    QString text;
    int buttons = 0;  // dialogs: MsgDlgButton bits
    int flags = 0;    // boxes: MessageBoxFlag sum
    int answer = 0;   // what the fake answered
};

class FakeMessageService : public MessageService {
public:
    int MessageDlg(const QString& text, MsgDlgType type, int buttons) override;
    int MessageBox(const QString& text, const QString& caption, int flags) override;
    void ShowException(const QString& message) override;

    // The next answers, in order (ModalResult for dialogs, IDYES/IDNO/IDOK for boxes). Without a
    // scripted answer the fake presses the default button: "OK" when present, else "&Sim" for a
    // dialog; for a box, No when MB_DEFBUTTON2 makes it the default, else Yes (OK for MB_OK).
    void Answer(int answer) { answers_.push_back(answer); }
    void Answer(std::initializer_list<int> answers) {
        answers_.insert(answers_.end(), answers.begin(), answers.end());
    }
    // Scripted answers not used yet; a test that ends with some left asked too few questions.
    size_t Unanswered() const { return answers_.size(); }

    const std::vector<ShownMessage>& Messages() const { return messages_; }
    QStringList Texts() const;
    const ShownMessage& Last() const { return messages_.back(); }
    void Clear() {
        messages_.clear();
        answers_.clear();
    }

private:
    int Next(int fallback);
    std::vector<ShownMessage> messages_;
    std::deque<int> answers_;
};

struct FileDialogCall {
    FileDialogSpec dialogSpec;
    QString initialName;
};

class FakeFileDialogService : public FileDialogService {
public:
    std::optional<QString> Execute(const FileDialogSpec& dialogSpec,
                                   const QString& initialName) override;
    // The next results in order; nothing means the user cancelled (also the default).
    void Result(std::optional<QString> result) {
        results_.push_back({result.has_value(), result.value_or(QString())});
    }
    size_t Unanswered() const { return results_.size(); }
    const std::vector<FileDialogCall>& Calls() const { return calls_; }

private:
    std::vector<FileDialogCall> calls_;
    struct Scripted {
        bool chosen;
        QString name;
    };
    std::deque<Scripted> results_;
};

struct ProcessCall {
    QString program;
    QStringList arguments;
    bool detached = false;
};

class FakeProcessRunner : public ProcessRunner {
public:
    bool RunAndWait(const QString& program, const QStringList& arguments) override;
    std::optional<int> RunForExitStatus(const QString& program,
                                        const QStringList& arguments) override;
    bool StartDetached(const QString& program, const QStringList& arguments) override;
    bool ProgramExists(const QString& program) const override;

    // The next results of RunAndWait/RunForExitStatus/StartDetached in order; true (started) by
    // default.
    void Result(bool started) { results_.push_back(started); }
    // The next exit statuses of the runs of RunForExitStatus that started, in order; 0 by default.
    void ExitStatus(int status) { exitStatuses_.push_back(status); }
    // Runs instead of the scripted result: its return value is the call's result.
    std::function<bool(const QString& program, const QStringList& arguments)> onRun;
    // Programs that ProgramExists finds (by the name as asked); empty: none is found.
    QSet<QString> existingPrograms;

    const std::vector<ProcessCall>& Calls() const { return calls_; }

private:
    bool Next(const QString& program, const QStringList& arguments);
    std::vector<ProcessCall> calls_;
    std::deque<bool> results_;
    std::deque<int> exitStatuses_;
};

// What a tool script that ran to its end with every step succeeding leaves beside itself for the
// runner to find; for fake runs of the script (its path is the last argument).
void MarkScriptSucceeded(const QStringList& arguments);

class FakeFileSystemProbe : public FileSystemProbe {
public:
    std::optional<int64_t> FreeBytes(const QString& path) const override;
    std::optional<bool> SameFileSystem(const QString& a, const QString& b) const override;
    bool FileExists(const QString& path) const override;

    // Free bytes for every path, or per path where `freeBytesByPath` names it; nothing = the
    // query fails.
    std::optional<int64_t> freeBytes;
    std::map<QString, std::optional<int64_t>> freeBytesByPath;
    std::optional<bool> sameFileSystem;
    QSet<QString> existingFiles;

    // Paths asked about, in order.
    mutable QStringList freeBytesQueries;
    mutable std::vector<std::pair<QString, QString>> sameFileSystemQueries;
};

class FixedClock : public Clock {
public:
    explicit FixedClock(QDateTime now) : now_(std::move(now)) {}
    // Noon of that day.
    explicit FixedClock(QDate today) : now_(today, QTime(12, 0)) {}
    QDateTime Now() const override { return now_; }
    void Set(QDate today) { now_ = QDateTime(today, QTime(12, 0)); }

private:
    QDateTime now_;
};
