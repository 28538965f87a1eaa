#include "ToolRunner.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Errors.h"
#include "platform/FixedPaths.h"
#include "platform/MessageService.h"
#include "platform/ProcessRunner.h"
#include "platform/SystemReason.h"

namespace {

// Waits for any key, not only Enter: the terminal hands over each key as it is pressed while
// the shell reads one byte. Without a terminal (input from a file or nothing) the read still
// ends at the end of the input.
const QString& PauseLine() {
    static const QString line = QStringLiteral(
        "printf 'Pressione qualquer tecla para continuar...'; "
        "stty -icanon -echo min 1 time 0 2>/dev/null; dd bs=1 count=1 >/dev/null 2>&1; "
        "stty icanon echo 2>/dev/null");
    return line;
}

// The file in the run's folder where the script says that every step succeeded.
const char* const StatusName = "status";
const QByteArray StatusText = QByteArrayLiteral("0\n");

// A here-document delimiter that no line of the input equals.
QString DelimiterFor(const QString& input) {
    const QStringList lines = input.split(QLatin1Char('\n'));
    QString delimiter = QStringLiteral("FIM_DA_ENTRADA");
    while (lines.contains(delimiter)) {
        delimiter += QLatin1Char('_');
    }
    return delimiter;
}

}  // namespace

QString ToolScriptFailureLine() {
    return QStringLiteral("ERRO: a operação não foi concluída.");
}

namespace {

// The step's command with its here-document redirection; the document's lines go to `documents`,
// to follow the line that holds the redirection.
QString CommandLineOf(const ToolStep& step, QStringList& documents) {
    QString line = ShellCommandLine(step.command);
    if (step.input) {
        QString input = *step.input;
        if (!input.endsWith(QLatin1Char('\n'))) {
            input += QLatin1Char('\n');
        }
        const QString delimiter = DelimiterFor(input);
        // Quoted delimiter: the shell expands nothing inside the input.
        line += QStringLiteral(" <<'") + delimiter + QLatin1Char('\'');
        documents << input + delimiter;
    }
    return line;
}

}  // namespace

QString ToolScriptText(const QString& title, const std::vector<ToolStep>& steps) {
    const QString stop = QStringLiteral("echo; echo ") + ShellQuote(ToolScriptFailureLine()) +
                         QStringLiteral("; ") + PauseLine() + QStringLiteral("; exit 1; }");
    QStringList lines;
    lines << QStringLiteral("#!/bin/sh");
    // The terminal becomes 80 columns wide and 50 lines high.
    lines << QStringLiteral("printf '\\033[8;50;80t'");
    // printf, unlike the shell's echo, prints backslashes in the title as they are.
    lines << QStringLiteral("printf '%s\\n' ") + ShellQuote(title);
    lines << QStringLiteral("echo");
    for (const ToolStep& step : steps) {
        QStringList documents;
        QString line = CommandLineOf(step, documents) + QStringLiteral(" || { ");
        for (const ToolStep& cleanup : step.onFailure) {
            line += CommandLineOf(cleanup, documents) + QStringLiteral(" >/dev/null 2>&1; ");
        }
        line += stop;
        lines << line;
        lines << documents;
    }
    // Written before the pause: a window closed at the pause instead of a key still ran every step.
    lines << QStringLiteral("printf '0\\n' > \"$(dirname -- \"$0\")/") + QLatin1String(StatusName) +
                 QLatin1Char('"');
    lines << QStringLiteral("echo");
    lines << QStringLiteral("echo Pronto.");
    lines << PauseLine();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void WriteToolScript(const QString& path, const QString& text, const QString& shownPath) {
    const QString shown = shownPath.isEmpty() ? path : shownPath;
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL with O_NOFOLLOW: a file or link that appeared at the path since the old script was
    // deleted makes this fail instead of writing the password through it.
    const int fd = open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
    if (fd < 0) {
        throw EInOutError(QStringLiteral("Não foi possível criar o arquivo \"%1\": %2.")
                              .arg(shown, SystemReason(errno)));
    }
    auto fail = [&](int error) {
        close(fd);
        unlink(native.constData());
        throw EInOutError(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2.")
                              .arg(shown, SystemReason(error)));
    };
    // The creation mode passed through the umask; the owner's read and write are what we need.
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        fail(errno);
    }
    const QByteArray bytes = text.toUtf8();
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        written += n;
    }
    if (close(fd) != 0) {
        const int error = errno;
        unlink(native.constData());
        throw EInOutError(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2.")
                              .arg(shown, SystemReason(error)));
    }
}

bool ExecutaEAguarda(const QString& script, ProcessRunner& processes, bool displayAvailable) {
    // A terminal emulator needs a display; without one the shell runs the script where the
    // program was started.
    if (displayAvailable) {
        for (const QString& terminal : FixedPaths::TerminalEmulators()) {
            if (processes.ProgramExists(terminal)) {
                return processes.RunAndWait(terminal,
                                            {QStringLiteral("-e"), FixedPaths::Shell(), script});
            }
        }
    }
    return processes.RunAndWait(FixedPaths::Shell(), {script});
}

namespace {

// A folder made for one run, readable and writable by its owner only, and reached through a
// descriptor of this process: the shell is given /proc/<pid>/fd/<n>/<name>, which nobody can
// redirect, even where others may rename or replace what lies in the product folder.
class RunFolder {
public:
    // Makes the folder beside where `script` would be; raises EInOutError when it cannot.
    explicit RunFolder(const QString& script) {
        const QFileInfo info(script);
        const QString productFolder = info.path();
        scriptName_ = info.fileName();
        QByteArray pattern = QFile::encodeName(productFolder + QLatin1Char('/') +
                                               info.completeBaseName() + QStringLiteral("-XXXXXX"));
        if (mkdtemp(pattern.data()) == nullptr) {
            throw EInOutError(
                QStringLiteral("Não foi possível criar o arquivo de lote temporário em \"%1\": "
                               "%2.")
                    .arg(productFolder, SystemReason(errno)));
        }
        path_ = pattern;
        fd_ = open(path_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Another user may have put a folder of their own in its place before it was opened.
        struct stat opened {};
        ours_ = fd_ >= 0 && fstat(fd_, &opened) == 0 && S_ISDIR(opened.st_mode) &&
                opened.st_uid == geteuid() && (opened.st_mode & 077) == 0;
    }
    ~RunFolder() {
        if (fd_ < 0) {
            return;
        }
        if (ours_) {
            unlinkat(fd_, QFile::encodeName(scriptName_).constData(), 0);
            unlinkat(fd_, StatusName, 0);
            // Only the folder that was made, should another have taken its name since.
            struct stat made {};
            struct stat named {};
            if (fstat(fd_, &made) == 0 && lstat(path_.constData(), &named) == 0 &&
                made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
                rmdir(path_.constData());
            }
        }
        close(fd_);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Whether the folder opened is the private one that was made.
    bool Ours() const { return ours_; }
    QString Shown() const { return QFile::decodeName(path_) + QLatin1Char('/') + scriptName_; }
    QString Script() const {
        return QStringLiteral("/proc/%1/fd/%2/").arg(getpid()).arg(fd_) + scriptName_;
    }
    // Whether the script said that every step succeeded.
    bool AllSucceeded() const {
        const int fd = openat(fd_, StatusName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        char buffer[8];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        close(fd);
        return n == StatusText.size() && QByteArrayView(buffer, n) == StatusText;
    }

private:
    QString scriptName_;
    QByteArray path_;
    int fd_ = -1;
    bool ours_ = false;
};

}  // namespace

ToolRun ExecutaLote(const QString& title, const std::vector<ToolStep>& steps,
                    const QStringList& toolCommand, const ToolRunnerDeps& deps) {
    const RunFolder folder(FixedPaths::ToolScript(deps.productFolder));
    if (!folder.Ours()) {
        deps.messages.MessageDlg(QStringLiteral("Não foi possível criar o arquivo de lote "
                                                "temporário\r\"") +
                                     folder.Shown() +
                                     QStringLiteral("\"\rVerifique o que está errado, e tente "
                                                    "novamente."),
                                 MsgDlgType::Warning, mbOK);
        return ToolRun::NotRun;
    }
    const QString script = folder.Script();
    WriteToolScript(script, ToolScriptText(title, steps), folder.Shown());
    if (ExecutaEAguarda(script, deps.processes, deps.displayAvailable)) {
        // What the terminal returns is its own; the script's word is the status file.
        return folder.AllSucceeded() ? ToolRun::Succeeded : ToolRun::Failed;
    }
    deps.messages.MessageDlg(QStringLiteral("Não foi possível executar ") +
                                 DisplayCommand(toolCommand) +
                                 QStringLiteral("\rVerifique se o mesmo está instalado no\r"
                                                "diretório do interBase"),
                             MsgDlgType::Warning, mbOK);
    return ToolRun::NotRun;
}

ToolRun ExecutaLote(const QString& title, const QStringList& command, const ToolRunnerDeps& deps) {
    return ExecutaLote(title, std::vector<ToolStep>{{command, std::nullopt}}, command, deps);
}
