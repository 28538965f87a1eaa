/*
 * Stops the database server's service, copies the database file beside the backup and starts the
 * service again, reporting each failure in a dialog. ParaServicoBanco runs the service tool's stop
 * command, or asks the user to stop it by hand, and then polls a ServerProbe until the server goes
 * quiet. CopiaArquivoBanco hands the copy to the FileCopier, for which CopyInChunks does the work
 * through a temporary file. IniciaServicoBanco runs the start command and polls until the server
 * answers.
 */
#include "backup/core/DatabaseCopy.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "backup/core/LocationRules.h"
#include "platform/FileSystemProbe.h"
#include "platform/FixedPaths.h"
#include "platform/Messages.h"
#include "platform/ProcessRunner.h"
#include "platform/SystemReason.h"

namespace {

CopyResult Failed(const QString& reason) {
    return {false, reason};
}

ServerProbe& ServerOf(const DatabaseCopyDeps& deps) {
    // One port probe on localhost:3050, built on first use and shared by every call that gives no
    // probe of its own.
    static PortServerProbe port;
    return deps.server != nullptr ? *deps.server : port;
}

// Asks the server until it answers (or no longer does), as `answering` says; false when the
// time is up first.
bool WaitForServer(const DatabaseCopyDeps& deps, bool answering, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The deadline is checked only after a wrong answer, so a first matching answer returns true
    // even with a zero limit; each check may itself last up to the probe's timeout, so the wait
    // can overrun the limit (15000 ms with 250 ms polls allows about 60 pauses).
    while (ServerOf(deps).Answers() != answering) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        deps.processes.Pause(deps.waits.poll);
    }
    return true;
}

QString ServiceCommand(const QStringList& arguments) {
    // Only the text shown in messages: the tool and its arguments joined by spaces inside double
    // quotes, while the tool itself is run with the arguments as a list.
    return QStringLiteral("\"") + FixedPaths::ServiceTool() + QLatin1Char(' ') +
           arguments.join(QLatin1Char(' ')) + QLatin1Char('"');
}

// Runs the service tool and waits for it; empty when it ran and succeeded, else why not.
QString RunServiceTool(const DatabaseCopyDeps& deps, const QStringList& arguments) {
    const std::optional<int> status =
        deps.processes.RunForExitStatus(FixedPaths::ServiceTool(), arguments);
    // No status from the runner is taken as a command that could not be run; any nonzero status is
    // a failure reported with its code.
    if (!status) {
        return QStringLiteral("o comando ") + ServiceCommand(arguments) +
               QStringLiteral(" não pôde ser executado.");
    }
    if (*status != 0) {
        return QStringLiteral("o comando ") + ServiceCommand(arguments) +
               QStringLiteral(" terminou com o código %1.").arg(*status);
    }
    return {};
}

const QString& NoCopy() {
    static const QString text = QStringLiteral("\rA cópia do banco de dados não foi feita.");
    return text;
}

const QString& StartItYourself() {
    static const QString text =
        QStringLiteral("Carregue(Start) o serviço do firebird para utilizar o sistema.");
    return text;
}

void Tell(const DatabaseCopyDeps& deps, const QString& text) {
    deps.messages.MessageDlg(text, MsgDlgType::Error, mbOK);
}

}  // namespace

bool PortServerProbe::Answers() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_.toUtf8().constData(), QByteArray::number(port_).constData(), &hints,
                    &found) != 0) {
        return false;
    }
    bool answers = false;
    // Each resolved address is tried in turn, and the loop stops at the first one that connects;
    // an unresolvable name counts as a silent server.
    for (const addrinfo* at = found; at != nullptr && !answers; at = at->ai_next) {
        // Non-blocking, so a connect that cannot finish at once is bounded by timeoutMs_ rather
        // than the system's own connect timeout.
        const int fd =
            socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
            answers = true;
        } else if (errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            // The socket turns writable when the connect ends either way; SO_ERROR 0 tells success
            // from refusal, and a poll that times out or fails leaves answers false.
            answers = poll(&waiting, 1, timeoutMs_) == 1 &&
                      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return answers;
}

CopyResult CopyInChunks(const QString& source, const QString& target, int64_t chunkSize,
                        const std::function<bool(int64_t done, int64_t total)>& progress) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        return Failed(QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2.")
                          .arg(source, FileErrorReason(in)));
    }
    // QSaveFile writes a temporary file beside the target and renames it only on commit; a copy
    // that fails or is cancelled discards it.
    QSaveFile out(target);
    // Without this, QSaveFile could write straight into the target when no temporary file can be
    // made beside it, leaving a partial target on failure.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) {
        return Failed(QStringLiteral("Não foi possível criar o arquivo \"%1\": %2.")
                          .arg(target, FileErrorReason(out)));
    }
    // Size when opened; a 0-byte source reads empty at once, never calls progress, and commits an
    // empty target.
    const int64_t total = in.size();
    int64_t done = 0;
    QByteArray buffer;
    for (;;) {
        // A chunk size of 0 or less becomes reads of 1 byte.
        buffer = in.read(std::max<int64_t>(chunkSize, 1));
        if (buffer.isEmpty()) {
            if (in.error() != QFileDevice::NoError) {
                out.cancelWriting();
                return Failed(QStringLiteral("Não foi possível ler o arquivo \"%1\": %2.")
                                  .arg(source, FileErrorReason(in)));
            }
            break;
        }
        if (out.write(buffer) != buffer.size()) {
            // The reason is taken before cancelWriting, while the failed write is still the latest
            // state of `out`.
            const QString reason = FileErrorReason(out);
            out.cancelWriting();
            return Failed(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2.")
                              .arg(target, reason));
        }
        done += buffer.size();
        if (progress && !progress(done, total)) {
            out.cancelWriting();
            return Failed(QStringLiteral("A cópia foi cancelada."));
        }
    }
    if (!out.commit()) {
        return Failed(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2.")
                          .arg(target, FileErrorReason(out)));
    }
    return {true, QString()};
}

bool ParaServicoBanco(const DatabaseCopyDeps& deps) {
    if (deps.files.FileExists(FixedPaths::ServiceTool())) {
        // A copy of a database the server still has open is not sound: the stop is waited for
        // and the server must have gone quiet before the copy begins.
        const QString failure = RunServiceTool(deps, FixedPaths::ServiceStopArguments());
        if (!failure.isEmpty()) {
            QString text = QStringLiteral("Não foi possível parar o serviço do firebird: ") +
                           failure + NoCopy();
            // A failed stop with a silent server may mean the service was not running at all, so
            // the user is also told to start it.
            if (!ServerOf(deps).Answers()) {
                text += QStringLiteral("\rO servidor do firebird não está respondendo. ") +
                        StartItYourself();
            }
            Tell(deps, text);
            return false;
        }
        // A successful stop command is not enough: the copy waits until the port no longer accepts
        // connections, for up to waits.stop.
        if (!WaitForServer(deps, false, deps.waits.stop)) {
            Tell(deps, QStringLiteral("O serviço do firebird foi parado, mas o servidor ainda "
                                      "responde.") +
                           NoCopy());
            return false;
        }
        return true;
    }
    // Only an explicit No stops here; any other answer is followed by the same wait for the server
    // to go quiet.
    if (deps.messages.MessageBox(
            QStringLiteral("ATENÇÃO:\rO firebird não foi instalado na pasta padrão, \rvocê "
                           "terá que parar o serviço manualmente para continuar.\rPare o "
                           "serviço do firebird e clique em \"sim\" para continuar.\r"
                           "Continuar?"),
            AttentionCaption(), QuestionFlags) == IDNO) {
        return false;
    }
    if (!WaitForServer(deps, false, deps.waits.stop)) {
        Tell(deps, QStringLiteral("O servidor do firebird ainda responde.") + NoCopy());
        return false;
    }
    return true;
}

void CopiaArquivoBanco(const QString& databasePath, const QString& backupPath,
                       const DatabaseCopyDeps& deps) {
    const QString target = DatabaseCopyTarget(databasePath, backupPath);
    const QFileInfo source(databasePath);
    const QFileInfo existing(target);
    CopyResult result;
    // canonicalFilePath is empty for a missing file, so both files must exist before equal paths
    // can mean one file reached through links or other names.
    if (existing.exists() && source.exists() &&
        existing.canonicalFilePath() == source.canonicalFilePath()) {
        // Named so, the copy would replace the database itself.
        result = Failed(QStringLiteral("O destino \"") + target +
                        QStringLiteral("\" é o próprio banco de dados."));
    } else if (existing.exists() &&
               deps.messages.MessageDlg(QStringLiteral("O arquivo \"") + target +
                                            QStringLiteral("\" já existe.\rDeseja substituí-lo?"),
                                        MsgDlgType::Confirmation, mbYes | mbNo) != mrYes) {
        // Any dialog result other than mrYes keeps the existing file and reports it as not
        // replaced.
        result = Failed(QStringLiteral("O arquivo \"") + target +
                        QStringLiteral("\" já existe e não foi substituído."));
    } else {
        result = deps.copier.Copy(databasePath, target);
    }
    if (result.ok) {
        deps.messages.MessageDlg(QStringLiteral("Cópia concluída!"), MsgDlgType::Information, mbOK);
    } else {
        deps.messages.MessageDlg(
            QStringLiteral("A cópia do banco de dados não foi feita.\r") + result.reason,
            MsgDlgType::Error, mbOK);
    }
}

void IniciaServicoBanco(const DatabaseCopyDeps& deps) {
    if (deps.files.FileExists(FixedPaths::ServiceTool())) {
        const QString failure = RunServiceTool(deps, FixedPaths::ServiceStartArguments());
        // A successful start stays silent; only a tool that could not run or failed, or a server
        // silent past waits.start, is reported.
        if (!failure.isEmpty()) {
            Tell(deps, QStringLiteral("Não foi possível carregar(Start) o serviço do firebird: ") +
                           failure + QLatin1Char('\r') + StartItYourself());
        } else if (!WaitForServer(deps, true, deps.waits.start)) {
            Tell(deps, QStringLiteral("O serviço do firebird foi carregado(Start), mas o servidor "
                                      "não responde.\r") +
                           StartItYourself());
        }
        return;
    }
    // Without the tool nothing is started or checked; the user is only told to start the service
    // by hand.
    deps.messages.MessageBox(
        QStringLiteral("ATENÇÃO:\rO firebird não foi instalado na pasta padrão, \rvocê terá que "
                       "carregar(Start) o serviço manualmente para continuar.\rCarregue(Start) o "
                       "serviço do firebird para utilizar o sistema."),
        AttentionCaption(), MB_OK | MB_ICONINFORMATION);
}
