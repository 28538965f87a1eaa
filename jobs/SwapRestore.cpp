#include "SwapRestore.h"

#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "DatabaseState.h"
#include "platform/StopSignals.h"
#include "services/DatabaseFile.h"
#include "services/IB.h"
#include "services/IBIntf.h"
#include "services/IBServices.h"

namespace {

const QChar CR(13);

// The server's refusal of an attachment to a database that is shut down.
constexpr int32_t DatabaseShutdown = 335544528;

QString SystemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

QString Seconds(std::chrono::milliseconds time) {
    return QStringLiteral("%1 s").arg(
        std::chrono::duration_cast<std::chrono::seconds>(time).count());
}

QString FolderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString FileNameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The name the old database has while the new one is proven: what it is, and 32 characters from
// the system's random source, so nobody can put anything under it beforehand.
QString AsideName(const QString& path) {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    return path + QStringLiteral(".antigo-") + QString::fromLatin1(bytes.toHex());
}

// What is at `name` in the folder, a link not followed; nothing when nothing is.
std::optional<struct stat> At(int folder, const QByteArray& name) {
    struct stat info {};
    if (fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return info;
}

bool Same(const std::optional<struct stat>& found, const struct stat& file) {
    return found && found->st_dev == file.st_dev && found->st_ino == file.st_ino;
}

// "owner:group mode", by name where the system knows them.
QString Ownership(const struct stat& info) {
    char buffer[4096];
    struct passwd user {};
    struct passwd* userFound = nullptr;
    struct group group {};
    struct group* groupFound = nullptr;
    const QString owner =
        getpwuid_r(info.st_uid, &user, buffer, sizeof buffer, &userFound) == 0 && userFound
            ? QString::fromLocal8Bit(userFound->pw_name)
            : QString::number(info.st_uid);
    const QString groupName =
        getgrgid_r(info.st_gid, &group, buffer, sizeof buffer, &groupFound) == 0 && groupFound
            ? QString::fromLocal8Bit(groupFound->gr_name)
            : QString::number(info.st_gid);
    return QStringLiteral("%1:%2 %3")
        .arg(owner, groupName)
        .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

class FolderHandle {
public:
    explicit FolderHandle(const QString& path)
        : fd_(open(Native(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
          error_(fd_ < 0 ? errno : 0) {}
    ~FolderHandle() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int Fd() const { return fd_; }
    int Error() const { return error_; }

private:
    int fd_;
    int error_;
};

class Swap {
public:
    Swap(const ServerAccess& who, const SwapPlan& plan, const RunDatabase& target,
         const RunDatabase& scratch, const std::function<void(SwapStep)>& afterStep)
        : who_(who),
          plan_(plan),
          target_(target),
          scratch_(scratch),
          afterStep_(afterStep),
          folder_(FolderOf(plan.path)),
          targetName_(Native(FileNameOf(plan.path))),
          scratchName_(Native(FileNameOf(scratch.Path()))) {}

    SwapResult Run() {
        if (std::optional<SwapResult> given_up = Prepare()) {
            return *given_up;
        }
        Step(SwapStep::Proven);
        if (std::optional<SwapResult> given_up = CloseBoth()) {
            return *given_up;
        }
        Step(SwapStep::ShutDown);
        if (!plan_.present) {
            return PlaceAlone();
        }
        if (const QString why = Link(); !why.isEmpty()) {
            return Undo(why, true);
        }
        Step(SwapStep::Linked);
        // The last moment to stop: from the exchange on, the new database is in place.
        if (who_.client.ConnectionsCut()) {
            return Undo(QStringLiteral("a restauração foi interrompida"), false);
        }
        if (const QString why = Exchange(); !why.isEmpty()) {
            return Undo(why, true);
        }
        Step(SwapStep::Exchanged);
        return Finish();
    }

private:
    // Finds both files as the swap needs them, and gives the new one the old one's owner;
    // nothing, or the result of giving up.
    std::optional<SwapResult> Prepare() {
        if (folder_.Fd() < 0) {
            return Undo(QStringLiteral("a pasta %1 não pôde ser aberta (%2)")
                            .arg(FolderOf(plan_.path), SystemError(folder_.Error())),
                        true);
        }
        if (FolderOf(scratch_.Path()) != FolderOf(plan_.path)) {
            return Undo(
                QStringLiteral("a cópia de verificação não está na pasta do banco de dados"), true);
        }
        if (const QString why = scratch_.NotOurs(); !why.isEmpty()) {
            return Undo(QStringLiteral("o arquivo em %1 não é mais a cópia de verificação (%2)")
                            .arg(scratch_.Shown(), why),
                        false);
        }
        const std::optional<struct stat> fresh = At(folder_.Fd(), scratchName_);
        if (!fresh || !S_ISREG(fresh->st_mode)) {
            return Undo(
                QStringLiteral("a cópia de verificação %1 não está mais lá").arg(scratch_.Shown()),
                false);
        }
        new_ = *fresh;
        if (plan_.present) {
            const std::optional<struct stat> old = At(folder_.Fd(), targetName_);
            if (!old || !S_ISREG(old->st_mode)) {
                return Undo(QStringLiteral("o arquivo em %1 mudou durante a restauração")
                                .arg(target_.Shown()),
                            false);
            }
            old_ = *old;
            CopyOwnership();
        }
        return std::nullopt;
    }

    // The server knows an open database by the name it opened it under, and keeps one open for a
    // while after its last detach (a database's linger): both files are closed before any name
    // changes, or the server would go on using the old file under the target's name, or the new
    // one under the scratch's. Nothing, or the result of giving up.
    std::optional<SwapResult> CloseBoth() {
        scratchShutDown_ = true;
        if (const QString why = ShutDown(scratch_, scratch_.Path()); !why.isEmpty()) {
            return Undo(why, false);
        }
        if (plan_.present) {
            targetShutDown_ = true;
            if (const QString why = ShutDown(target_, plan_.path); !why.isEmpty()) {
                return Undo(why, false);
            }
        }
        // The new database on disk before it takes a name that the old one ever leaves.
        if (const QString why = Flush(); !why.isEmpty()) {
            return Undo(why, false);
        }
        return std::nullopt;
    }

    void Step(SwapStep step) {
        if (afterStep_) {
            afterStep_(step);
        }
    }

    // Gives the new file the old one's owner, group and mode; where this program may not, the new
    // file keeps the server's own, as a restore over the target would give it.
    void CopyOwnership() {
        const mode_t mode = old_.st_mode & 07777;
        if (new_.st_uid == old_.st_uid && new_.st_gid == old_.st_gid &&
            (new_.st_mode & 07777) == mode) {
            return;
        }
        const QString given = Ownership(new_);
        int error = 0;
        if ((new_.st_uid != old_.st_uid || new_.st_gid != old_.st_gid) &&
            fchownat(folder_.Fd(), scratchName_.constData(), old_.st_uid, old_.st_gid,
                     AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
        }
        // After the owner: a change of owner may clear mode bits.
        if (error == 0 && fchmodat(folder_.Fd(), scratchName_.constData(), mode, 0) != 0) {
            error = errno;
        }
        if (const std::optional<struct stat> now = At(folder_.Fd(), scratchName_)) {
            new_ = *now;
        }
        if (error != 0) {
            notices_ << QStringLiteral(
                            "O novo arquivo %1 ficou com o dono, o grupo e as permissões que o "
                            "servidor lhe deu (%2), não com os do anterior (%3): %4.")
                            .arg(target_.Shown(), given, Ownership(old_), SystemError(error));
        }
    }

    // Shuts a database down completely (`path`: as the server sees it), then makes sure that the
    // server refuses an attachment: it has ended every one and closed the file. Empty when done,
    // else why not.
    QString ShutDown(const RunDatabase& database, const QString& path) {
        try {
            RunPropertiesAction<TIBShutdownService>(who_, path);
        } catch (const Exception& e) {
            return QStringLiteral("o banco de dados %1 não pôde ser desligado (%2)")
                .arg(database.Shown(), e.Message());
        }
        QString refusal;
        try {
            std::optional<isc_db_handle> handle =
                AttachDatabaseIfPresent(who_.client, database.Location(), who_.user, who_.password);
            if (!handle) {
                return QStringLiteral("o banco de dados %1 não está mais lá").arg(database.Shown());
            }
            DetachDatabase(who_.client, *handle);
            return QStringLiteral(
                       "o servidor ainda aceita conexões ao banco de dados %1 depois "
                       "de desligá-lo")
                .arg(database.Shown());
        } catch (const EIBError& e) {
            if (e.ServerErrorCode == DatabaseShutdown) {
                return {};
            }
            refusal = e.Message();
        } catch (const Exception& e) {
            refusal = e.Message();
        }
        return QStringLiteral("o desligamento do banco de dados %1 não pôde ser confirmado (%2)")
            .arg(database.Shown(), refusal);
    }

    // Writes what the new file holds to the disk; empty when done, else why not.
    QString Flush() {
        const int fd = openat(folder_.Fd(), scratchName_.constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            if (fsync(fd) != 0) {
                error = errno;
            }
            close(fd);
        }
        if (error != 0) {
            return QStringLiteral("a cópia de verificação %1 não pôde ser gravada no disco (%2)")
                .arg(scratch_.Shown(), SystemError(error));
        }
        return {};
    }

    // The old file's second name, made as a new link: it never replaces anything.
    QString Link() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            asidePath_ = AsideName(plan_.path);
            asideName_ = Native(FileNameOf(asidePath_));
            if (linkat(folder_.Fd(), targetName_.constData(), folder_.Fd(), asideName_.constData(),
                       0) == 0) {
                if (!Same(At(folder_.Fd(), asideName_), old_)) {
                    // Somebody put another file at the target's name meanwhile.
                    unlinkat(folder_.Fd(), asideName_.constData(), 0);
                    return QStringLiteral("o arquivo em %1 mudou durante a restauração")
                        .arg(target_.Shown());
                }
                linked_ = true;
                return {};
            }
            if (errno != EEXIST) {
                return QStringLiteral("o nome %1 não pôde ser dado ao banco de dados atual (%2)")
                    .arg(asidePath_, SystemError(errno));
            }
        }
        return QStringLiteral("não foi possível escolher um nome livre ao lado de %1")
            .arg(target_.Shown());
    }

    // The scratch and the target exchange names in one step; anything but the two databases found
    // under the names afterwards is put back as it was.
    QString Exchange() {
        if (renameat2(folder_.Fd(), scratchName_.constData(), folder_.Fd(), targetName_.constData(),
                      RENAME_EXCHANGE) != 0) {
            return QStringLiteral("%1 e %2 não puderam trocar de nome (%3)")
                .arg(scratch_.Shown(), target_.Shown(), SystemError(errno));
        }
        if (!Same(At(folder_.Fd(), targetName_), new_) ||
            !Same(At(folder_.Fd(), scratchName_), old_)) {
            renameat2(folder_.Fd(), scratchName_.constData(), folder_.Fd(), targetName_.constData(),
                      RENAME_EXCHANGE);
            return QStringLiteral("outro programa mexeu nos arquivos de %1 durante a troca")
                .arg(target_.Shown());
        }
        return {};
    }

    // For a target with no file: the scratch takes its name, unless somebody has put a file there
    // meanwhile.
    SwapResult PlaceAlone() {
        if (who_.client.ConnectionsCut()) {
            return Undo(QStringLiteral("a restauração foi interrompida"), false);
        }
        if (renameat2(folder_.Fd(), scratchName_.constData(), folder_.Fd(), targetName_.constData(),
                      RENAME_NOREPLACE) != 0) {
            const int error = errno;
            return Undo(QStringLiteral("%1 não pôde passar a se chamar %2 (%3)")
                            .arg(scratch_.Shown(), target_.Shown(), SystemError(error)),
                        error != EEXIST);
        }
        Step(SwapStep::Exchanged);
        return Finish();
    }

    // Waits, until `deadline` at most, for `database` (`path`: as the server sees it) to open
    // online, bringing it online (it may be shut down); the server may be away meanwhile. Empty
    // once it does, else why not.
    QString OnlineBy(const RunDatabase& database, const QString& path,
                     std::chrono::steady_clock::time_point deadline) {
        QString reason;
        for (;;) {
            if (ReadyForCleanup(who_.client, reason)) {
                // Mostly it is shut down: brought online at once, and then looked at.
                try {
                    RunPropertiesAction<TIBOnlineService>(who_, path);
                } catch (const Exception&) {
                    // Refused for a database online already, or the server is away: the state
                    // read decides.
                }
                const DatabaseState state =
                    ReadDatabaseState(who_.client, database.Location(), who_.user, who_.password);
                if (state.online) {
                    return {};
                }
                reason = state.offlineReason;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return reason;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    // Before the exchange: takes the old file's second name away again and brings both databases
    // back online.
    SwapResult Undo(const QString& why, bool fileRefused) {
        Step(SwapStep::GivingUp);
        SwapResult result;
        result.why = why;
        result.lines << QStringLiteral("A troca de arquivos não foi feita: %1.").arg(why);
        if (linked_) {
            if (Same(At(folder_.Fd(), targetName_), old_) &&
                Same(At(folder_.Fd(), asideName_), old_)) {
                if (unlinkat(folder_.Fd(), asideName_.constData(), 0) != 0) {
                    result.lines << QStringLiteral(
                                        "%1 é um segundo nome do banco de dados %2 e não pôde ser "
                                        "removido (%3): remova-o.")
                                        .arg(asidePath_, target_.Shown(), SystemError(errno));
                }
            } else if (Same(At(folder_.Fd(), asideName_), old_)) {
                result.lines
                    << QStringLiteral("O banco de dados anterior está em %1.").arg(asidePath_);
                result.outcome = SwapResult::Failed;
                return result;
            }
        }
        const auto deadline = CleanupDeadline();
        const QString offline =
            targetShutDown_ ? OnlineBy(target_, plan_.path, deadline) : QString();
        // The scratch goes, or a restore over the target follows, or it is the copy named below.
        const QString scratchOffline =
            scratchShutDown_ ? OnlineBy(scratch_, scratch_.Path(), deadline) : QString();
        if (!offline.isEmpty()) {
            result.lines << QStringLiteral(
                                "O banco de dados existente %1 não foi alterado, mas pode ter "
                                "ficado desligado (shutdown), e não foi possível religá-lo em %2 "
                                "(%3): confira-o e, se preciso, religue-o (gfix -online %4) antes "
                                "de usá-lo.")
                                .arg(target_.Shown(), Seconds(LetGoPatience), offline, plan_.path);
            result.lines << WholeCopy(scratchOffline);
            result.outcome = SwapResult::Failed;
            return result;
        }
        if (plan_.present) {
            result.lines << QStringLiteral("O banco de dados existente %1 não foi alterado.")
                                .arg(target_.Shown());
        }
        result.outcome = SwapResult::Undone;
        result.restoreInstead =
            fileRefused && scratchOffline.isEmpty() && !who_.client.ConnectionsCut();
        return result;
    }

    // How long putting things right may wait for the server: it may have to start again.
    static std::chrono::steady_clock::time_point CleanupDeadline() {
        StopSignals::AllowCleanup(LetGoPatience + std::chrono::seconds(5));
        return std::chrono::steady_clock::now() + LetGoPatience;
    }

    // Where the backup is whole: the scratch, which may have been left shut down.
    QString WholeCopy(const QString& scratchOffline) const {
        QString line = QStringLiteral("Uma cópia completa e verificada do backup está em %1.")
                           .arg(scratch_.Shown());
        if (!scratchOffline.isEmpty()) {
            line += QStringLiteral(
                        " Ela pode estar desligada (shutdown): religue-a (gfix -online "
                        "%1) antes de usá-la.")
                        .arg(scratch_.Path());
        }
        return line;
    }

    // After the exchange: the new database is in place. It is brought online, and the old one
    // goes once the new one has opened.
    SwapResult Finish() {
        SwapResult result;
        // A stop that cut the connections is forgotten once the library is bound anew.
        bool stopped = who_.client.ConnectionsCut();
        if (plan_.present && Same(At(folder_.Fd(), scratchName_), old_) &&
            unlinkat(folder_.Fd(), scratchName_.constData(), 0) != 0) {
            notices_ << QStringLiteral(
                            "%1 é um segundo nome do banco de dados anterior e não "
                            "pôde ser removido (%2): remova-o.")
                            .arg(scratch_.Shown(), SystemError(errno));
        }
        // The new names on disk before the old file goes.
        if (const int fd =
                open(Native(FolderOf(plan_.path)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            fd >= 0) {
            fsync(fd);
            close(fd);
        }
        if (const QString why = OnlineBy(target_, plan_.path, CleanupDeadline()); !why.isEmpty()) {
            result.lines << QStringLiteral(
                                "O banco de dados %1 já é o restaurado (completo e verificado "
                                "antes da troca de arquivos), mas não pôde ser religado e aberto "
                                "depois da troca em %2 (%3): confira-o e, se estiver desligado "
                                "(shutdown), religue-o (gfix -online %4) antes de usá-lo.")
                                .arg(target_.Shown(), Seconds(LetGoPatience), why, plan_.path);
            if (plan_.present) {
                result.lines << QStringLiteral(
                                    "O banco de dados anterior está em %1, desligado "
                                    "por completo (shutdown).")
                                    .arg(asidePath_);
            }
            result.lines << notices_;
            result.outcome = SwapResult::Failed;
            return result;
        }
        Step(SwapStep::Checked);
        if (plan_.present) {
            if (!Same(At(folder_.Fd(), asideName_), old_)) {
                notices_ << QStringLiteral(
                                "O arquivo em %1 não é mais o banco de dados anterior: "
                                "ele não foi tocado.")
                                .arg(asidePath_);
            } else if (unlinkat(folder_.Fd(), asideName_.constData(), 0) != 0) {
                notices_ << QStringLiteral(
                                "O banco de dados anterior ficou em %1 e não pôde ser "
                                "removido (%2): remova-o.")
                                .arg(asidePath_, SystemError(errno));
            }
        }
        Step(SwapStep::Removed);
        if (stopped || who_.client.ConnectionsCut()) {
            notices_.prepend(QStringLiteral("A interrupção chegou depois da troca de arquivos: o "
                                            "banco de dados %1 já é o restaurado.")
                                 .arg(target_.Shown()));
        }
        result.outcome = SwapResult::Done;
        result.notice = notices_.join(CR);
        return result;
    }

    const ServerAccess& who_;
    const SwapPlan& plan_;
    const RunDatabase& target_;
    const RunDatabase& scratch_;
    const std::function<void(SwapStep)>& afterStep_;
    FolderHandle folder_;
    QByteArray targetName_;
    QByteArray scratchName_;
    QByteArray asideName_;
    QString asidePath_;
    struct stat old_ {};
    struct stat new_ {};
    bool scratchShutDown_ = false;
    bool targetShutDown_ = false;
    bool linked_ = false;
    QStringList notices_;
};

}  // namespace

namespace {

// Why the database at `path` cannot be replaced by renaming files on this computer; empty when it
// can. `present`: a file is there.
QString FileRefusal(const QString& path, bool& present) {
    const QString folder = FolderOf(path);
    const FolderHandle handle(folder);
    struct stat folderInfo {};
    if (handle.Fd() < 0 || fstat(handle.Fd(), &folderInfo) != 0) {
        return QStringLiteral("a pasta %1 não pôde ser aberta (%2)")
            .arg(folder, SystemError(handle.Fd() < 0 ? handle.Error() : errno));
    }
    if (faccessat(AT_FDCWD, Native(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0) {
        return QStringLiteral("este programa não pode renomear arquivos na pasta %1 (%2)")
            .arg(folder, SystemError(errno));
    }
    const QByteArray name = Native(FileNameOf(path));
    struct stat info {};
    if (fstatat(handle.Fd(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        present = false;
        return errno == ENOENT ? QString()
                               : QStringLiteral("não foi possível examinar %1 (%2)")
                                     .arg(path, SystemError(errno));
    }
    present = true;
    if (S_ISLNK(info.st_mode)) {
        return QStringLiteral("%1 é um link simbólico").arg(path);
    }
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("%1 não é um arquivo comum").arg(path);
    }
    const uid_t self = geteuid();
    if ((folderInfo.st_mode & S_ISVTX) != 0 && self != 0 && self != folderInfo.st_uid &&
        self != info.st_uid) {
        return QStringLiteral("a pasta %1 só deixa o dono de cada arquivo renomeá-lo").arg(folder);
    }
    if (info.st_dev != folderInfo.st_dev) {
        return QStringLiteral("%1 está montado à parte da sua pasta").arg(path);
    }
    return {};
}

// Why the database itself cannot be swapped (it is not in normal use, or it is more than its one
// file); empty when it can.
QString DatabaseRefusal(const ServerAccess& who, const RunDatabase& target) {
    const DatabaseState state =
        ReadDatabaseState(who.client, target.Location(), who.user, who.password);
    if (!state.read) {
        return QStringLiteral("o banco de dados atual não pôde ser lido (%1)")
            .arg(state.offlineReason);
    }
    if (!state.online) {
        return QStringLiteral("o banco de dados atual não está em uso normal (%1)")
            .arg(state.offlineReason);
    }
    if (!state.secondaryFiles.isEmpty()) {
        return QStringLiteral("o banco de dados tem arquivos secundários (%1)")
            .arg(state.secondaryFiles.join(QStringLiteral(", ")));
    }
    if (!state.shadowFiles.isEmpty()) {
        return QStringLiteral("o banco de dados tem sombra (shadow) em %1")
            .arg(state.shadowFiles.join(QStringLiteral(", ")));
    }
    return {};
}

}  // namespace

SwapPlan PlanSwap(const ServerAccess& who, const RunDatabase& target) {
    SwapPlan plan;
    plan.path = target.Path();
    if (plan.path.isEmpty()) {
        plan.why = target.Location().startsWith(QStringLiteral("localhost:"))
                       ? QStringLiteral(
                             "o nome %1 não é o caminho completo de um arquivo, e só o "
                             "servidor sabe onde ele fica")
                             .arg(target.Shown())
                       : QStringLiteral("o banco de dados fica em outro computador");
        return plan;
    }
    bool present = false;
    plan.why = FileRefusal(plan.path, present);
    if (plan.why.isEmpty() && present) {
        plan.why = DatabaseRefusal(who, target);
    }
    plan.possible = plan.why.isEmpty();
    plan.present = plan.possible && present;
    return plan;
}

SwapResult SwapIntoPlace(const ServerAccess& who, const SwapPlan& plan, const RunDatabase& target,
                         const RunDatabase& scratch,
                         const std::function<void(SwapStep)>& afterStep) {
    return Swap(who, plan, target, scratch, afterStep).Run();
}
