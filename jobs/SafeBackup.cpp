#include "SafeBackup.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "ServerLines.h"
#include "platform/Machine.h"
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

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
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
        return SystemError(errno);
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
        return SystemError(errno);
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
            return SystemError(syncError);
        }
    }
    if (replace) {
        if (rename(from.constData(), to.constData()) != 0) {
            return SystemError(errno);
        }
    } else if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) !=
               0) {
        if (errno != EINVAL && errno != ENOSYS) {
            return SystemError(errno);
        }
        // A file system without the exclusive rename: a link fails the same way on a taken name.
        if (link(from.constData(), to.constData()) != 0) {
            return SystemError(errno);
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

SafeBackupResult Run(TIBBackupService& backup, const SafeBackupPolicy& policy,
                     const std::function<void(const QString&)>& onLine, const BackupLock* held) {
    const QString target = TargetOf(backup);
    const bool local = policy.fileOnThisComputer;
    if (local && QFileInfo(target).isRelative()) {
        throw EBackupRefused(EBackupRefused::Reason::BadName,
                             QStringLiteral("O arquivo de backup deve ser dado com o caminho "
                                            "completo: %1")
                                 .arg(target));
    }
    std::optional<BackupLock> own;
    QStringList staleRemoved;
    if (held == nullptr) {
        try {
            own.emplace(local ? BackupLock::Take(target)
                              : BackupLock::TakeRemote(backup.ServerName(), target));
        } catch (const EFileLockRefused& e) {
            throw EBackupRefused(RefusalOf(e), e.Message());
        }
        // What earlier backups cut short left behind. An unproven backup is its proving run's
        // to judge, and that run holds the lock for the whole of it.
        staleRemoved = own->RemoveStaleTemporaries(false).removed;
    } else if (!held->Covers(target)) {
        throw EBackupRefused(EBackupRefused::Reason::NoLock,
                             QStringLiteral("O arquivo %1 não é o que a trava de %2 protege; o "
                                            "backup não foi feito.")
                                 .arg(target, held->File()));
    }

    const QString folder = QFileInfo(target).absolutePath();
    const bool existed = local && Exists(target);
    if (existed && QFileInfo(target).isDir()) {
        throw EBackupRefused(EBackupRefused::Reason::BadName,
                             QStringLiteral("%1 é uma pasta; o backup não foi feito.").arg(target));
    }
    if (existed && !policy.replaceExisting) {
        throw EBackupRefused(EBackupRefused::Reason::FileExists,
                             QStringLiteral("Já existe um arquivo com o nome %1; o backup não "
                                            "foi feito.")
                                 .arg(target));
    }
    // The rename and the clean-up are this program's: it must be able to write in the folder.
    const bool viaTemporary = local && access(Native(folder).constData(), W_OK | X_OK) == 0;
    if (existed && !viaTemporary) {
        throw EBackupRefused(
            EBackupRefused::Reason::FileExists,
            QStringLiteral("Já existe um arquivo com o nome %1, e este programa não pode "
                           "gravar na pasta %2 para mantê-lo intacto até o fim "
                           "do novo backup; o backup não foi feito.")
                .arg(target, folder));
    }
    const QString writeTo = viaTemporary ? TemporaryName(target) : target;

    BackupSettings keep(backup);
    backup.BackupFile = QStringList{writeTo};
    // Completion is read from the server's progress lines, whatever the caller shows.
    backup.SetVerbose(true);
    if (!backup.Active()) {
        backup.SetActive(true);
    }
    backup.StartAction();

    BackupWatch watch;
    bool callFailed = false;
    QString serverText;
    bool cut = false;
    std::exception_ptr callerError;
    try {
        while (!backup.OutputEnded()) {
            const QString line = backup.ReadOutputLine();
            watch.Feed(line);
            if (onLine) {
                try {
                    onLine(line);
                } catch (...) {
                    callerError = std::current_exception();
                    break;
                }
            }
        }
    } catch (const Exception& e) {
        callFailed = true;
        serverText = e.Message();
        cut = IsConnectionCut(e);
    }

    QString failure;
    qint64 bytes = watch.Bytes();
    if (callerError == nullptr) {
        if (callFailed || !watch.Completed()) {
            failure = Reason(callFailed, serverText, watch);
        } else if (local) {
            struct stat info {};
            if (stat(Native(writeTo).constData(), &info) == 0) {
                if (bytes < 0) {
                    // A closing line the server could not word carries no count; the file that
                    // it closed says how much it wrote.
                    bytes = static_cast<qint64>(info.st_size);
                } else if (info.st_size != bytes) {
                    failure = QStringLiteral(
                                  "O servidor informou %1 bytes gravados, mas o arquivo "
                                  "tem %2 bytes.")
                                  .arg(bytes)
                                  .arg(static_cast<qint64>(info.st_size));
                }
            }
        }
    }

    if (callerError == nullptr && failure.isEmpty()) {
        if (viaTemporary) {
            const bool replacing = Exists(target);
            const QString error = Publish(writeTo, target, policy.replaceExisting);
            if (error.isEmpty()) {
                return {target, bytes, replacing, staleRemoved};
            }
            failure = replacing ? QStringLiteral(
                                      "O backup completo não pôde substituir o "
                                      "arquivo anterior: %1.")
                                      .arg(error)
                                : QStringLiteral(
                                      "O backup completo não pôde receber o nome "
                                      "final: %1.")
                                      .arg(error);
        } else {
            return {target, bytes, existed, staleRemoved};
        }
    }

    QString message = QStringLiteral("O backup não foi concluído.");
    if (!failure.isEmpty()) {
        message += CR + failure;
    }
    if (viaTemporary) {
        const QString notRemoved = RemoveTemporary(writeTo, cut && !watch.Created());
        message += CR + (Exists(target) ? QStringLiteral("O arquivo %1 não foi alterado.")
                                        : QStringLiteral("Nenhum arquivo foi gravado com o "
                                                         "nome %1."))
                            .arg(target);
        if (!notRemoved.isEmpty()) {
            message += CR + QStringLiteral(
                                "O arquivo incompleto %1 não pôde ser apagado (%2); "
                                "não o use.")
                                .arg(writeTo, notRemoved);
        }
    } else {
        // The server wrote the final name itself, and only it can remove the file.
        const QString where = local ? QString() : QStringLiteral(" no servidor");
        if (watch.Created()) {
            message += CR + QStringLiteral("O arquivo %1%2 está incompleto e não deve ser usado.")
                                .arg(target, where);
        } else if (!cut) {
            // The server ended the action itself before it created the file.
            message +=
                CR +
                QStringLiteral("Nenhum arquivo foi gravado com o nome %1%2.").arg(target, where);
        } else {
            message += CR + QStringLiteral(
                                "O arquivo %1%2 pode ter ficado incompleto; não o "
                                "use sem conferir.")
                                .arg(target, where);
        }
    }
    if (callerError != nullptr) {
        std::rethrow_exception(callerError);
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
