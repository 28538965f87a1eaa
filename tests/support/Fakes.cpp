/*
 * Each fake records the request first and only then answers, so its list of calls or messages also
 * holds the requests that found no scripted answer. Answers come from the front of a deque, and an
 * empty deque falls back to a default: the message service derives one from the buttons or flags,
 * the file dialog reports a cancel, and the process runner reports a start. The file-system probe
 * answers from its public fields and logs queries in mutable lists, so its const overrides can
 * still record.
 */
#include "Fakes.h"

#include <QFile>
#include <QFileInfo>

int FakeMessageService::Next(int fallback) {
    if (answers_.empty()) {
        return fallback;
    }
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

int FakeMessageService::MessageDlg(const QString& text, MsgDlgType type, int buttons) {
    // mbOK wins over mbYes, and a dialog with neither still gets mrOk; for example, mbYes|mbNo
    // falls back to mrYes.
    const int fallback = (buttons & mbOK) ? mrOk : (buttons & mbYes) ? mrYes : mrOk;
    ShownMessage m;
    m.kind = ShownMessage::Kind::Dialog;
    m.type = type;
    m.caption = CaptionOf(type);
    m.text = text;
    m.buttons = buttons;
    // The answer is stored in the record as well as returned, so a test can check each message and
    // the reply it got.
    m.answer = Next(fallback);
    messages_.push_back(m);
    return m.answer;
}

int FakeMessageService::MessageBox(const QString& text, const QString& caption, int flags) {
    int fallback = IDOK;
    // Only flags whose bits under 0x0F equal MB_YESNO leave IDOK behind; the bits under 0xF00 then
    // choose between IDNO and IDYES.
    if ((flags & 0x0F) == MB_YESNO) {
        fallback = (flags & 0xF00) == MB_DEFBUTTON2 ? IDNO : IDYES;
    }
    ShownMessage m;
    m.kind = ShownMessage::Kind::Box;
    m.caption = caption;
    m.text = text;
    m.flags = flags;
    m.answer = Next(fallback);
    messages_.push_back(m);
    return m.answer;
}

// Takes no scripted answer, so queued answers stay for the next dialog or box.
void FakeMessageService::ShowException(const QString& message) {
    ShownMessage m;
    m.kind = ShownMessage::Kind::Exception;
    m.type = MsgDlgType::Error;
    m.caption = CaptionOf(MsgDlgType::Error);
    m.text = message;
    m.buttons = mbOK;
    m.answer = mrOk;
    messages_.push_back(m);
}

QStringList FakeMessageService::Texts() const {
    QStringList texts;
    for (const ShownMessage& m : messages_) {
        texts << m.text;
    }
    return texts;
}

std::optional<QString> FakeFileDialogService::Execute(const FileDialogSpec& dialogSpec,
                                                      const QString& initialName) {
    calls_.push_back({dialogSpec, initialName});
    if (results_.empty()) {
        return std::nullopt;
    }
    const Scripted next = results_.front();
    results_.pop_front();
    // A scripted cancel uses up its entry just as a chosen name does.
    if (!next.chosen) {
        return std::nullopt;
    }
    return next.name;
}

bool FakeProcessRunner::Next(const QString& program, const QStringList& arguments) {
    // While onRun is set, results_ is never popped, so any queued results wait until it is
    // cleared.
    if (onRun) {
        return onRun(program, arguments);
    }
    if (results_.empty()) {
        return true;
    }
    const bool result = results_.front();
    results_.pop_front();
    return result;
}

bool FakeProcessRunner::RunAndWait(const QString& program, const QStringList& arguments) {
    calls_.push_back({program, arguments, false});
    return Next(program, arguments);
}

std::optional<int> FakeProcessRunner::RunForExitStatus(const QString& program,
                                                       const QStringList& arguments) {
    calls_.push_back({program, arguments, false});
    // A run that did not start takes no exit status, so statuses pair with started runs only:
    // Result(false), Result(true), ExitStatus(3) give nullopt, then 3.
    if (!Next(program, arguments)) {
        return std::nullopt;
    }
    if (exitStatuses_.empty()) {
        return 0;
    }
    const int status = exitStatuses_.front();
    exitStatuses_.pop_front();
    return status;
}

bool FakeProcessRunner::StartDetached(const QString& program, const QStringList& arguments) {
    calls_.push_back({program, arguments, true});
    return Next(program, arguments);
}

void MarkScriptSucceeded(const QStringList& arguments) {
    // The status file goes into the folder of the last argument; if it cannot be opened, nothing
    // is written and no failure is reported.
    QFile status(QFileInfo(arguments.value(arguments.size() - 1)).path() +
                 QStringLiteral("/status"));
    if (status.open(QIODevice::WriteOnly)) {
        status.write("0\n");
    }
}

bool FakeProcessRunner::ProgramExists(const QString& program) const {
    return existingPrograms.contains(program);
}

std::optional<int64_t> FakeFileSystemProbe::FreeBytes(const QString& path) const {
    freeBytesQueries << path;
    const auto it = freeBytesByPath.find(path);
    // A per-path entry wins even when it holds nullopt, so one path can fail while every other
    // path gets freeBytes.
    return it != freeBytesByPath.end() ? it->second : freeBytes;
}

std::optional<bool> FakeFileSystemProbe::SameFileSystem(const QString& a, const QString& b) const {
    sameFileSystemQueries.emplace_back(a, b);
    return sameFileSystem;
}

bool FakeFileSystemProbe::FileExists(const QString& path) const {
    return existingFiles.contains(path);
}
