#include "SafeBackup.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "ServerLines.h"
#include "platform/Machine.h"
#include "platform/SystemReason.h"
#include "platform/Text.h"

namespace {

const QChar CR(13);

// First status codes of a call cut off from the server (network errors, the connection shut
// down, its handle gone with it): the server may still be running the backup.
constexpr ISC_STATUS ConnectionCut[] = {
    335544559,  // isc_bad_svc_handle
    335544721,  // isc_network_error
    335544726,  // isc_net_read_err
    335544727,  // isc_net_write_err
    335544741,  // isc_lost_db_connection
    335544856,  // isc_att_shutdown
};

// How long a server cut off before it created the file is given to create it.
constexpr auto LateFileWatch = std::chrono::seconds(2);
constexpr auto LateFilePoll = std::chrono::milliseconds(100);

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

bool Exists(const QString& path) {
    struct stat info {};
    return lstat(Native(path).constData(), &info) == 0;
}

// Follows the server's output lines, by their messages' numbers (see ServerLines.h).
class BackupWatch {
public:
    void Feed(const QString& line) {
        const ServerLine read = ReadServerLine(line);
        switch (read.message) {
            case GbakMessage::Closing:
            case GbakMessage::ClosingWithBytes:
            case GbakMessage::ClosingWithBytes2:
                completed_ = true;
                // An unworded closing line has lost the count.
                if (!read.argument.isEmpty()) {
                    bytes_ = read.argument.toLongLong();
                }
                break;
            case GbakMessage::CreatingFile:
                created_ = true;
                break;
            default:
                break;
        }
        if (!read.quoted.isEmpty()) {
            lastLine_ = read.quoted;
        }
    }
    bool Completed() const { return completed_; }
    bool Created() const { return created_; }
    // As the closing line reports them; -1 when it does not say.
    qint64 Bytes() const { return bytes_; }
    const QString& LastLine() const { return lastLine_; }

private:
    bool completed_ = false;
    bool created_ = false;
    qint64 bytes_ = -1;
    QString lastLine_;
};

QString FileNamePart(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

QString TargetOf(const TIBBackupService& backup) {
    QStringList names;
    for (const QString& line : backup.BackupFile) {
        if (!IsBlank(line)) {
            names << FileNamePart(line);
        }
    }
    if (names.size() != 1) {
        throw EBackupRefused(EBackupRefused::Reason::BadName,
                             QStringLiteral("O backup deve ser gravado em um único arquivo."));
    }
    return names.first();
}

QString TemporaryName(const QString& target) {
    QString name;
    do {
        name = IncompleteBackupName(target);
    } while (Exists(name));
    return name;
}

// Puts the caller's settings back however the backup ends.
class BackupSettings {
public:
    explicit BackupSettings(TIBBackupService& backup)
        : backup_(backup), files_(backup.BackupFile), verbose_(backup.Verbose()) {}
    ~BackupSettings() {
        backup_.BackupFile = files_;
        backup_.SetVerbose(verbose_);
    }
    BackupSettings(const BackupSettings&) = delete;
    BackupSettings& operator=(const BackupSettings&) = delete;

private:
    TIBBackupService& backup_;
    QStringList files_;
    bool verbose_;
};

// What went wrong, as the first lines of the message.
QString Reason(bool callFailed, const QString& serverText, const BackupWatch& watch) {
    if (callFailed) {
        return QStringLiteral("O servidor informou: ") + serverText;
    }
    if (watch.LastLine().isEmpty()) {
        return QStringLiteral("O servidor não enviou nenhuma linha.");
    }
    return QStringLiteral("A saída do servidor terminou antes da linha de encerramento, em \"%1\".")
        .arg(watch.LastLine());
}

// Removes the temporary file; an empty text when it is gone, else why it is not.
QString RemoveTemporary(const QString& temporary, bool mayAppearLate) {
    const QByteArray native = Native(temporary);
    if (unlink(native.constData()) != 0 && errno != ENOENT) {
        return SystemReason(errno);
    }
    if (mayAppearLate) {
        // Cut off before it created the file, the server goes on and creates it all the same.
        const auto until = std::chrono::steady_clock::now() + LateFileWatch;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(LateFilePoll);
            if (unlink(native.constData()) == 0) {
                break;
            }
        }
    }
    return {};
}

// Makes the finished file durable and gives it the final name; an empty text on success.
QString Publish(const QString& temporary, const QString& target, bool replace) {
    const QByteArray from = Native(temporary);
    const QByteArray to = Native(target);
    // The file is the server's; a server that keeps its files from other users leaves the
    // flush to the system, as it always did. Whoever may write in the folder may have put
    // something else under the name: never a wait on a FIFO, never a link followed.
    const int fd = open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != EACCES) {
        return SystemReason(errno);
    }
    if (fd >= 0) {
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(fd);
            return QStringLiteral("%1 não é um arquivo comum").arg(temporary);
        }
        const bool synced = fsync(fd) == 0;
        const int syncError = errno;
        close(fd);
        if (!synced) {
            return SystemReason(syncError);
        }
    }
    if (replace) {
        if (rename(from.constData(), to.constData()) != 0) {
            return SystemReason(errno);
        }
    } else if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) !=
               0) {
        if (errno != EINVAL && errno != ENOSYS) {
            return SystemReason(errno);
        }
        // A file system without the exclusive rename: a link fails the same way on a taken name.
        if (link(from.constData(), to.constData()) != 0) {
            return SystemReason(errno);
        }
        unlink(from.constData());
    }
    const int folder =
        open(Native(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return {};
}

bool IsConnectionCut(const Exception& error) {
    const auto* ib = dynamic_cast<const EIBError*>(&error);
    if (ib == nullptr) {
        return false;
    }
    for (const ISC_STATUS code : ConnectionCut) {
        if (ib->ServerErrorCode == code) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ServerIsThisComputer(const TIBCustomService& service) {
    if (service.Protocol() == TProtocol::Local) {
        return true;
    }
    // A port may follow the host ("host/3050").
    QString host = service.ServerName().section(QLatin1Char('/'), 0, 0);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1")) {
        return true;
    }
    return DenotesComputer(host, ComputerName());
}

namespace {

EBackupRefused::Reason RefusalOf(const EFileLockRefused& e) {
    return e.WhyRefused() == EFileLockRefused::Reason::Busy ? EBackupRefused::Reason::Busy
                                                            : EBackupRefused::Reason::NoLock;
}

// The names of one backup, once the name, the lock and the file in place allow it.
struct BackupPlan {
    QString target;             // the final name
    QString writeTo;            // what the server writes: the final name or a temporary one
    bool local = false;         // the file is on this computer
    bool existed = false;       // a file had the final name
    bool viaTemporary = false;  // written under a temporary name and renamed
    QStringList staleRemoved;   // what earlier runs left and this one removed
};

// Takes the file's lock unless the caller holds one that covers it; a lock taken here first
// removes what earlier backups cut short left behind.
std::optional<BackupLock> LockFor(const TIBBackupService& backup, const BackupPlan& plan,
                                  const BackupLock* held, QStringList& staleRemoved) {
    if (held != nullptr) {
        if (!held->Covers(plan.target)) {
            throw EBackupRefused(EBackupRefused::Reason::NoLock,
                                 QStringLiteral("O arquivo %1 não é o que a trava de %2 protege; "
                                                "o backup não foi feito.")
                                     .arg(plan.target, held->File()));
        }
        return std::nullopt;
    }
    std::optional<BackupLock> own;
    try {
        own.emplace(plan.local ? BackupLock::Take(plan.target)
                               : BackupLock::TakeRemote(backup.ServerName(), plan.target));
    } catch (const EFileLockRefused& e) {
        throw EBackupRefused(RefusalOf(e), e.Message());
    }
    // An unproven backup is its proving run's to judge, and that run holds the lock for the
    // whole of it.
    staleRemoved = own->RemoveStaleTemporaries(false).removed;
    return own;
}

// Refuses a file in place that may not or cannot be kept intact until the new one is complete,
// and chooses the name the server writes.
void ChooseWriteName(const SafeBackupPolicy& policy, BackupPlan& plan) {
    const QString& target = plan.target;
    const QString folder = QFileInfo(target).absolutePath();
    plan.existed = plan.local && Exists(target);
    if (plan.existed && QFileInfo(target).isDir()) {
        throw EBackupRefused(EBackupRefused::Reason::BadName,
                             QStringLiteral("%1 é uma pasta; o backup não foi feito.").arg(target));
    }
    if (plan.existed && !policy.replaceExisting) {
        throw EBackupRefused(EBackupRefused::Reason::FileExists,
                             QStringLiteral("Já existe um arquivo com o nome %1; o backup não "
                                            "foi feito.")
                                 .arg(target));
    }
    // The rename and the clean-up are this program's: it must be able to write in the folder.
    plan.viaTemporary = plan.local && access(Native(folder).constData(), W_OK | X_OK) == 0;
    if (plan.existed && !plan.viaTemporary) {
        throw EBackupRefused(
            EBackupRefused::Reason::FileExists,
            QStringLiteral("Já existe um arquivo com o nome %1, e este programa não pode "
                           "gravar na pasta %2 para mantê-lo intacto até o fim "
                           "do novo backup; o backup não foi feito.")
                .arg(target, folder));
    }
    plan.writeTo = plan.viaTemporary ? TemporaryName(target) : target;
}

// What the server's output said, read to its end.
struct OutputReading {
    BackupWatch watch;
    bool callFailed = false;
    QString serverText;
    bool cut = false;                // the connection was cut: the server may go on
    std::exception_ptr callerError;  // what the caller's line handler raised
};

OutputReading ReadOutput(TIBBackupService& backup,
                         const std::function<void(const QString&)>& onLine) {
    OutputReading reading;
    try {
        while (!backup.OutputEnded()) {
            const QString line = backup.ReadOutputLine();
            reading.watch.Feed(line);
            if (onLine) {
                try {
                    onLine(line);
                } catch (...) {
                    reading.callerError = std::current_exception();
                    break;
                }
            }
        }
    } catch (const Exception& e) {
        reading.callFailed = true;
        reading.serverText = e.Message();
        reading.cut = IsConnectionCut(e);
    }
    return reading;
}

// Why the backup the server ended is not complete; empty when it is. `bytes` becomes the file's
// size where the closing line could not say it.
QString Incompleteness(const OutputReading& reading, const BackupPlan& plan, qint64& bytes) {
    if (reading.callFailed || !reading.watch.Completed()) {
        return Reason(reading.callFailed, reading.serverText, reading.watch);
    }
    struct stat info {};
    if (!plan.local || stat(Native(plan.writeTo).constData(), &info) != 0) {
        return {};
    }
    if (bytes < 0) {
        // A closing line the server could not word carries no count; the file that it closed
        // says how much it wrote.
        bytes = static_cast<qint64>(info.st_size);
        return {};
    }
    if (info.st_size != bytes) {
        return QStringLiteral("O servidor informou %1 bytes gravados, mas o arquivo tem %2 bytes.")
            .arg(bytes)
            .arg(static_cast<qint64>(info.st_size));
    }
    return {};
}

// What became of a file the server wrote under the final name itself: only it can remove it.
QString FinalNameFate(const BackupPlan& plan, const OutputReading& reading) {
    const QString where = plan.local ? QString() : QStringLiteral(" no servidor");
    if (reading.watch.Created()) {
        return QStringLiteral("O arquivo %1%2 está incompleto e não deve ser usado.")
            .arg(plan.target, where);
    }
    if (!reading.cut) {
        // The server ended the action itself before it created the file.
        return QStringLiteral("Nenhum arquivo foi gravado com o nome %1%2.")
            .arg(plan.target, where);
    }
    return QStringLiteral("O arquivo %1%2 pode ter ficado incompleto; não o use sem conferir.")
        .arg(plan.target, where);
}

// The message of a backup that did not complete, once its temporary file is dealt with.
QString FailureMessage(const BackupPlan& plan, const OutputReading& reading,
                       const QString& failure) {
    QString message = QStringLiteral("O backup não foi concluído.");
    if (!failure.isEmpty()) {
        message += CR + failure;
    }
    if (!plan.viaTemporary) {
        return message + CR + FinalNameFate(plan, reading);
    }
    const QString notRemoved =
        RemoveTemporary(plan.writeTo, reading.cut && !reading.watch.Created());
    message += CR + (Exists(plan.target) ? QStringLiteral("O arquivo %1 não foi alterado.")
                                         : QStringLiteral("Nenhum arquivo foi gravado com o "
                                                          "nome %1."))
                        .arg(plan.target);
    if (!notRemoved.isEmpty()) {
        message += CR + QStringLiteral(
                            "O arquivo incompleto %1 não pôde ser apagado (%2); não o "
                            "use.")
                            .arg(plan.writeTo, notRemoved);
    }
    return message;
}

SafeBackupResult Run(TIBBackupService& backup, const SafeBackupPolicy& policy,
                     const std::function<void(const QString&)>& onLine, const BackupLock* held) {
    BackupPlan plan;
    plan.target = TargetOf(backup);
    plan.local = policy.fileOnThisComputer;
    if (plan.local && QFileInfo(plan.target).isRelative()) {
        throw EBackupRefused(EBackupRefused::Reason::BadName,
                             QStringLiteral("O arquivo de backup deve ser dado com o caminho "
                                            "completo: %1")
                                 .arg(plan.target));
    }
    const std::optional<BackupLock> own = LockFor(backup, plan, held, plan.staleRemoved);
    ChooseWriteName(policy, plan);

    BackupSettings keep(backup);
    backup.BackupFile = QStringList{plan.writeTo};
    // Completion is read from the server's progress lines, whatever the caller shows.
    backup.SetVerbose(true);
    if (!backup.Active()) {
        backup.SetActive(true);
    }
    backup.StartAction();
    const OutputReading reading = ReadOutput(backup, onLine);

    QString failure;
    qint64 bytes = reading.watch.Bytes();
    if (reading.callerError == nullptr) {
        failure = Incompleteness(reading, plan, bytes);
        if (failure.isEmpty() && !plan.viaTemporary) {
            return {plan.target, bytes, plan.existed, plan.staleRemoved};
        }
        if (failure.isEmpty()) {
            const bool replacing = Exists(plan.target);
            const QString error = Publish(plan.writeTo, plan.target, policy.replaceExisting);
            if (error.isEmpty()) {
                return {plan.target, bytes, replacing, plan.staleRemoved};
            }
            failure =
                (replacing
                     ? QStringLiteral("O backup completo não pôde substituir o arquivo anterior: "
                                      "%1.")
                     : QStringLiteral("O backup completo não pôde receber o nome final: %1."))
                    .arg(error);
        }
    }
    const QString message = FailureMessage(plan, reading, failure);
    if (reading.callerError != nullptr) {
        std::rethrow_exception(reading.callerError);
    }
    throw EBackupIncomplete(message);
}

}  // namespace

SafeBackupResult RunSafeBackup(TIBBackupService& backup, const SafeBackupPolicy& policy,
                               const std::function<void(const QString&)>& onLine) {
    return Run(backup, policy, onLine, nullptr);
}

SafeBackupResult RunSafeBackup(TIBBackupService& backup, const SafeBackupPolicy& policy,
                               const std::function<void(const QString&)>& onLine,
                               const BackupLock& held) {
    return Run(backup, policy, onLine, &held);
}
