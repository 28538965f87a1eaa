#include "ToolRunner.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FixedPaths.h"
#include "platform/Messages.h"
#include "platform/ProcessRunner.h"
#include "services/IB.h"

namespace {

const QString& PauseLine() {
    static const QString line =
        QStringLiteral("printf 'Pressione Enter para continuar...'; read dummy");
    return line;
}

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A here-document delimiter that no line of the input equals.
QString DelimiterFor(const QString& input) {
    const QStringList lines = input.split(QLatin1Char('\n'));
    QString delimiter = QStringLiteral("FIM_DA_ENTRADA");
    while (lines.contains(delimiter)) {
        delimiter += QLatin1Char('_');
    }
    return delimiter;
}

bool DisplayAvailable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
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
    lines << QStringLiteral("echo");
    lines << QStringLiteral("echo Pronto.");
    lines << PauseLine();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void WriteToolScript(const QString& path, const QString& text) {
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL with O_NOFOLLOW: a file or link that appeared at the path since the old script was
    // deleted makes this fail instead of writing the password through it.
    const int fd = open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
    if (fd < 0) {
        throw EInOutError(QStringLiteral("Não foi possível criar o arquivo \"%1\": %2.")
                              .arg(path, SystemReason(errno)));
    }
    auto fail = [&](int error) {
        close(fd);
        unlink(native.constData());
        throw EInOutError(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2.")
                              .arg(path, SystemReason(error)));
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
                              .arg(path, SystemReason(error)));
    }
}

bool ExecutaEAguarda(const QString& script, ProcessRunner& processes) {
    // A terminal emulator needs a display; without one the shell runs the script where the
    // program was started.
    if (DisplayAvailable()) {
        for (const QString& terminal : FixedPaths::TerminalEmulators()) {
            if (processes.ProgramExists(terminal)) {
                return processes.RunAndWait(terminal,
                                            {QStringLiteral("-e"), FixedPaths::Shell(), script});
            }
        }
    }
    return processes.RunAndWait(FixedPaths::Shell(), {script});
}

bool ExecutaLote(const QString& title, const std::vector<ToolStep>& steps,
                 const ToolRunnerDeps& deps) {
    const QString script = FixedPaths::ToolScript();
    const QByteArray native = QFile::encodeName(script);
    struct stat info {};
    if (lstat(native.constData(), &info) == 0 && unlink(native.constData()) != 0) {
        deps.messages.MessageDlg(QStringLiteral("Não foi possível criar o arquivo de lote "
                                                "temporário\r\"") +
                                     script +
                                     QStringLiteral("\"\rVerifique o que está errado, e tente "
                                                    "novamente."),
                                 MsgDlgType::Warning, mbOK);
        return false;
    }
    WriteToolScript(script, ToolScriptText(title, steps));
    if (ExecutaEAguarda(script, deps.processes)) {
        unlink(native.constData());
        return true;
    }
    // The operation's own command is the last step; the ones before it only guard it.
    const QString shown = steps.empty() ? QString() : DisplayCommand(steps.back().command);
    deps.messages.MessageDlg(QStringLiteral("Não foi possível executar ") + shown +
                                 QStringLiteral("\rVerifique se o mesmo está instalado no\r"
                                                "diretório do interBase"),
                             MsgDlgType::Warning, mbOK);
    return false;
}

bool ExecutaLote(const QString& title, const QStringList& command, const ToolRunnerDeps& deps) {
    return ExecutaLote(title, std::vector<ToolStep>{{command, std::nullopt}}, deps);
}
