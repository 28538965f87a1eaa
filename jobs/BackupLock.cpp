#include "BackupLock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "BackupCounts.h"
#include "BackupSeries.h"
#include "platform/SystemReason.h"

namespace {

const QByteArray LockSuffix = QByteArrayLiteral(".trava");
const QByteArray UnprovenSuffix = QByteArrayLiteral(".a-provar");
const QByteArray IncompleteMark = QByteArrayLiteral(".incompleto-");
// An incomplete backup's name ends in up to this many base-36 digits.
constexpr int IncompleteDigits = 6;
constexpr quint64 IncompleteNames = 2176782336u;  // 36 to the 6th
// A lock file that was removed and made anew between our open and our lock is another file: the
// lock is taken again on the one that is there, a few times at most.
constexpr int LockAttempts = 10;

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

QString FromNative(const QByteArray& path) {
    return QFile::decodeName(path);
}

bool StripSuffix(QByteArray& name, const QByteArray& suffix) {
    if (name.size() <= suffix.size() || !name.endsWith(suffix)) {
        return false;
    }
    name.chop(suffix.size());
    return true;
}

bool StripIncomplete(QByteArray& name) {
    const qsizetype mark = name.lastIndexOf(IncompleteMark);
    if (mark <= 0) {
        return false;
    }
    const QByteArray digits = name.mid(mark + IncompleteMark.size());
    if (digits.isEmpty() || digits.size() > IncompleteDigits) {
        return false;
    }
    for (const char c : digits) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
            return false;
        }
    }
    name.truncate(mark);
    return true;
}

// The name of the backup that a name this program passes through leads to.
QByteArray RootOf(QByteArray name) {
    StripIncomplete(name);
    StripSuffix(name, UnprovenSuffix);
    return name;
}

enum class Kind { None, Lock, Incomplete, Unproven };

// What a name in a backup folder is to this program, and the backup it belongs to.
Kind Classify(const QByteArray& name, QByteArray* root) {
    QByteArray r = name;
    if (StripSuffix(r, LockSuffix)) {
        if (RootOf(r) != r) {
            return Kind::None;
        }
        *root = r;
        return Kind::Lock;
    }
    if (StripIncomplete(r)) {
        StripSuffix(r, UnprovenSuffix);
        *root = r;
        return Kind::Incomplete;
    }
    if (StripSuffix(r, UnprovenSuffix)) {
        *root = r;
        return Kind::Unproven;
    }
    return Kind::None;
}

// A folder, its last part and the rest; both separators, for a server that is not this one.
void SplitPath(const QString& path, QString* folder, QString* name) {
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    *folder = slash < 0 ? QString() : path.left(slash);
    *name = path.mid(slash + 1);
}

QString Refusal(BackupLock::Use use, EFileLockRefused::Reason reason, const QString& file,
                const QString& where, const QString& why) {
    const bool backup = use == BackupLock::Use::Backup;
    if (reason == EFileLockRefused::Reason::Busy) {
        return (backup ? QStringLiteral(
                             "Outro backup está gravando o arquivo %1 neste momento; este backup "
                             "não foi feito.")
                       : QStringLiteral(
                             "Outra restauração está substituindo o banco de dados %1 neste "
                             "momento; esta restauração não foi feita."))
            .arg(file);
    }
    return (backup ? QStringLiteral(
                         "Não foi possível reservar o arquivo de backup %1 (%2: %3); o backup não "
                         "foi feito.")
                   : QStringLiteral(
                         "Não foi possível reservar o banco de dados %1 (%2: %3); a restauração "
                         "não foi feita."))
        .arg(file, where, why);
}

[[noreturn]] void Refuse(BackupLock::Use use, EFileLockRefused::Reason reason, const QString& file,
                         const QString& where = QString(), const QString& why = QString()) {
    throw EFileLockRefused(reason, Refusal(use, reason, file, where, why));
}

enum class Outcome { Held, Busy, Failed };

struct Attempt {
    Outcome outcome = Outcome::Failed;
    int fd = -1;
    QString why;  // when it failed
};

// Lets open a lock file beside a backup only those who may write in its folder: its owner (root
// gives the file to the folder's owner), its group when the folder lets the group write, and
// everybody when the folder lets everybody write.
void Share(int fd, const struct stat& folder) {
    mode_t mode = 0600;
    if (geteuid() == 0) {
        // Root's lock must not lock out the folder's owner; a failure leaves it root's.
        [[maybe_unused]] const int given = fchown(fd, folder.st_uid, folder.st_gid);
    }
    struct stat own {};
    if ((folder.st_mode & S_IWGRP) != 0 && fstat(fd, &own) == 0) {
        if (own.st_gid == folder.st_gid || fchown(fd, static_cast<uid_t>(-1), folder.st_gid) == 0) {
            mode |= 0040;
        }
    }
    if ((folder.st_mode & S_IWOTH) != 0) {
        mode |= 0044;
    }
    // The umask has no say: the mode is the point.
    fchmod(fd, mode);
}

// OpenLockFile's answer when another run made the file between its two opens.
constexpr int MadeMeanwhile = -2;

// Opens the lock file `name` in the folder open as `folderFd`, and makes it when there is none:
// its descriptor, MadeMeanwhile, or -1 with `why`.
int OpenLockFile(int folderFd, const QByteArray& name, const struct stat& folder, bool beside,
                 QString* why) {
    // Never a link, and never a wait: a FIFO opens at once without a writer.
    int fd = openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = openat(folderFd, name.constData(),
                    O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            return MadeMeanwhile;
        }
        if (fd >= 0 && beside) {
            Share(fd, folder);
        }
    }
    if (fd >= 0) {
        return fd;
    }
    const int error = errno;
    if (error == ELOOP) {
        *why = QStringLiteral("é um link simbólico, não uma trava deste programa; remova-o");
    } else if (error == ENXIO) {
        *why = QStringLiteral("não é um arquivo comum, não é uma trava deste programa; remova-o");
    } else {
        *why = SystemReason(error);
    }
    return -1;
}

// Why the open file `fd` is not a lock of ours; empty (with `held` filled) when it is one.
QString NotALock(int fd, struct stat* held) {
    if (fstat(fd, held) != 0) {
        return SystemReason(errno);
    }
    if (!S_ISREG(held->st_mode)) {
        return QStringLiteral("não é um arquivo comum, não é uma trava deste programa; remova-o");
    }
    if (held->st_size != 0) {
        // Ours are always empty: this one holds somebody's data.
        return QStringLiteral("não está vazio, não é uma trava deste programa");
    }
    return {};
}

// Takes the lock `name` in the folder open as `folderFd` without waiting. `beside` when the folder
// is the backup's own, whose other writers must be able to open the lock.
Attempt AcquireIn(int folderFd, const QByteArray& name, bool beside) {
    struct stat folder {};
    if (fstat(folderFd, &folder) != 0) {
        return {Outcome::Failed, -1, SystemReason(errno)};
    }
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        QString why;
        const int fd = OpenLockFile(folderFd, name, folder, beside, &why);
        if (fd == MadeMeanwhile) {
            continue;
        }
        if (fd < 0) {
            return {Outcome::Failed, -1, why};
        }
        struct stat held {};
        if (const QString wrong = NotALock(fd, &held); !wrong.isEmpty()) {
            close(fd);
            return {Outcome::Failed, -1, wrong};
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(fd);
            if (error == EWOULDBLOCK) {
                return {Outcome::Busy, -1, {}};
            }
            return {Outcome::Failed, -1, SystemReason(error)};
        }
        struct stat there {};
        if (fstatat(folderFd, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == held.st_dev && there.st_ino == held.st_ino) {
            return {Outcome::Held, fd, {}};
        }
        // Its holder removed it between our open and our lock.
        close(fd);
    }
    return {Outcome::Failed, -1, SystemReason(EAGAIN)};
}

// The held lock's descriptor, or the refusal a user reads.
int LockedFd(BackupLock::Use use, const QString& file, int folderFd, const QByteArray& name,
             const QString& lockPath, bool beside) {
    const Attempt attempt = AcquireIn(folderFd, name, beside);
    if (attempt.outcome == Outcome::Busy) {
        Refuse(use, EFileLockRefused::Reason::Busy, file);
    }
    if (attempt.outcome == Outcome::Failed) {
        Refuse(use, EFileLockRefused::Reason::NoLock, file, lockPath, attempt.why);
    }
    return attempt.fd;
}

// Opens `part` of the folder `parentFd` (creating it when `create`), a folder that only this user
// can write in; -1 with `why` when it is not one.
int OwnFolder(int parentFd, const QByteArray& part, bool create, QString* why) {
    if (create && mkdirat(parentFd, part.constData(), 0700) != 0 && errno != EEXIST) {
        *why = SystemReason(errno);
        return -1;
    }
    const int fd =
        openat(parentFd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = SystemReason(errno);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 022) != 0) {
        close(fd);
        *why = QStringLiteral("a pasta não é só deste usuário");
        return -1;
    }
    return fd;
}

// This user's own folder for locks, made where missing: under $XDG_RUNTIME_DIR, else ~/.cache.
// Every step must be this user's alone, or another user could swap a part of the way.
int PrivateLockFolder(QString* where, QString* why) {
    struct Way {
        QByteArray base;
        QList<QByteArray> parts;
    };
    QList<Way> ways;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        ways.append({QByteArray(runtime), {QByteArrayLiteral("quorvex-backup")}});
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        ways.append({QByteArray(found->pw_dir),
                     {QByteArrayLiteral(".cache"), QByteArrayLiteral("quorvex-backup")}});
    }
    if (ways.isEmpty()) {
        *where = QStringLiteral("~/.cache/quorvex-backup");
        *why = QStringLiteral("este usuário não tem pasta pessoal");
        return -1;
    }
    for (const Way& way : std::as_const(ways)) {
        QByteArray path = way.base;
        int fd = OwnFolder(AT_FDCWD, way.base, false, why);
        for (const QByteArray& part : way.parts) {
            if (fd < 0) {
                break;
            }
            path += '/' + part;
            const int next = OwnFolder(fd, part, true, why);
            close(fd);
            fd = next;
        }
        *where = FromNative(path);
        if (fd >= 0) {
            return fd;
        }
    }
    return -1;
}

QString LocalKey(const QString& resolvedFolder, const QByteArray& root) {
    return QStringLiteral("local:") + resolvedFolder + QLatin1Char('/') + FromNative(root);
}

QString RemoteKey(const QString& server, const QString& file) {
    QString folder;
    QString name;
    SplitPath(file, &folder, &name);
    return QStringLiteral("remote:") + server.toUpper() + QLatin1Char(':') + folder +
           QLatin1Char('/') + FromNative(RootOf(Native(name)));
}

// The real path of `file`'s folder; empty with errno set when there is none.
QString ResolvedFolder(const QString& file) {
    char* real = realpath(Native(QFileInfo(file).absolutePath()).constData(), nullptr);
    if (real == nullptr) {
        return {};
    }
    const QString folder = FromNative(QByteArray(real));
    free(real);
    return folder;
}

QByteArray HashedName(const QString& key) {
    return QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(40) +
           LockSuffix;
}

}  // namespace

// The lock file in this user's own folder, named by a hash of the key: for a file whose folder this
// program may not write, or that lies on another computer.
void BackupLock::InPrivateFolder(Use use) {
    QString why;
    lockFolderFd_ = PrivateLockFolder(&lockPath_, &why);
    if (lockFolderFd_ < 0) {
        Refuse(use, EFileLockRefused::Reason::NoLock, file_, lockPath_, why);
    }
    lockName_ = HashedName(key_);
    lockPath_ += QLatin1Char('/') + FromNative(lockName_);
}

BackupLock BackupLock::Take(const QString& file, Use use) {
    BackupLock lock;
    lock.file_ = file;
    const QFileInfo info(file);
    const QByteArray name = Native(info.fileName());
    if (name.isEmpty()) {
        Refuse(use, EFileLockRefused::Reason::NoLock, file, file,
               QStringLiteral("não é o nome de um arquivo"));
    }
    lock.folder_ = ResolvedFolder(file);
    if (lock.folder_.isEmpty()) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            throw EFileLockRefused(
                EFileLockRefused::Reason::NoLock,
                (use == Use::Backup
                     ? QStringLiteral("A pasta %1 não existe; o backup não foi feito.")
                     : QStringLiteral("A pasta %1 não existe; a restauração não foi feita."))
                    .arg(info.absolutePath()));
        }
        Refuse(use, EFileLockRefused::Reason::NoLock, file, info.absolutePath(),
               SystemReason(error));
    }
    lock.root_ = RootOf(name);
    lock.key_ = LocalKey(lock.folder_, lock.root_);

    // A folder this program may not read (a server's data folder, say) is one it cannot lock in.
    const int folderFd = open(Native(lock.folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0 && errno != EACCES) {
        Refuse(use, EFileLockRefused::Reason::NoLock, file, lock.folder_, SystemReason(errno));
    }
    if (folderFd >= 0 && faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) == 0) {
        lock.folderFd_ = folderFd;
        lock.lockFolderFd_ = dup(folderFd);
        lock.lockName_ = lock.root_ + LockSuffix;
        lock.lockPath_ = lock.folder_ + QLatin1Char('/') + FromNative(lock.lockName_);
    } else {
        if (folderFd >= 0) {
            close(folderFd);
        }
        lock.InPrivateFolder(use);
    }
    if (lock.lockFolderFd_ < 0) {
        Refuse(use, EFileLockRefused::Reason::NoLock, file, lock.folder_, SystemReason(errno));
    }
    lock.fd_ = LockedFd(use, file, lock.lockFolderFd_, lock.lockName_, lock.lockPath_,
                        lock.folderFd_ >= 0);
    return lock;
}

BackupLock BackupLock::TakeRemote(const QString& server, const QString& file, Use use) {
    BackupLock lock;
    lock.file_ = file;
    // This computer's name for the server, whatever it is: never empty.
    lock.server_ = server.isEmpty() ? QStringLiteral("?") : server;
    lock.key_ = RemoteKey(lock.server_, file);
    lock.InPrivateFolder(use);
    lock.fd_ = LockedFd(use, file, lock.lockFolderFd_, lock.lockName_, lock.lockPath_, false);
    return lock;
}

BackupLock::BackupLock(BackupLock&& other) noexcept
    : file_(std::move(other.file_)),
      server_(std::move(other.server_)),
      key_(std::move(other.key_)),
      lockPath_(std::move(other.lockPath_)),
      folder_(std::move(other.folder_)),
      root_(std::move(other.root_)),
      folderFd_(std::exchange(other.folderFd_, -1)),
      lockFolderFd_(std::exchange(other.lockFolderFd_, -1)),
      lockName_(std::move(other.lockName_)),
      fd_(std::exchange(other.fd_, -1)) {}

BackupLock::~BackupLock() {
    if (fd_ >= 0) {
        // Removed while still held, and only when the name is still this lock's: whoever opened
        // it meanwhile finds, once holding it, that the name is gone and starts over.
        struct stat held {};
        struct stat there {};
        if (fstat(fd_, &held) == 0 &&
            fstatat(lockFolderFd_, lockName_.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
            unlinkat(lockFolderFd_, lockName_.constData(), 0);
        }
        close(fd_);
    }
    if (lockFolderFd_ >= 0) {
        close(lockFolderFd_);
    }
    if (folderFd_ >= 0) {
        close(folderFd_);
    }
}

bool BackupLock::Covers(const QString& path) const {
    if (!server_.isEmpty()) {
        return RemoteKey(server_, path) == key_;
    }
    const QString folder = ResolvedFolder(path);
    return !folder.isEmpty() &&
           LocalKey(folder, RootOf(Native(QFileInfo(path).fileName()))) == key_;
}

namespace {

using NamesByRoot = std::map<QByteArray, std::vector<std::pair<QByteArray, Kind>>>;

// The names in the folder open as `folderFd` that this program passes through on the way to
// `root` or to another backup of its series, by the backup they lead to; false (errno set) when
// the folder cannot be read.
bool ListPassingNames(int folderFd, const QByteArray& root, NamesByRoot* byRoot) {
    const int listFd = dup(folderFd);
    DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
    if (dir == nullptr) {
        if (listFd >= 0) {
            const int error = errno;
            close(listFd);
            errno = error;
        }
        return false;
    }
    rewinddir(dir);
    const QString ownRoot = FromNative(root);
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        QByteArray itsRoot;
        const Kind kind = Classify(name, &itsRoot);
        if (kind == Kind::None) {
            continue;
        }
        if (itsRoot != root && !SameSeries(FromNative(itsRoot), ownRoot)) {
            continue;
        }
        (*byRoot)[itsRoot].push_back({name, kind});
    }
    closedir(dir);
    return true;
}

// Removes `name`, left by an earlier run, when it is a regular file that may go; lock files go
// with their locks.
void RemoveLeftName(int folderFd, const QString& folder, const QByteArray& name, Kind kind,
                    bool includeUnproven, StaleRemoval& result) {
    if (kind == Kind::Lock) {
        return;
    }
    if (kind == Kind::Unproven) {
        struct stat counts {};
        // A file with a counts file is somebody's backup that happens to be named so.
        if (!includeUnproven ||
            fstatat(folderFd, Native(CountsFileFor(FromNative(name))).constData(), &counts,
                    AT_SYMLINK_NOFOLLOW) == 0) {
            return;
        }
    }
    struct stat info {};
    if (fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return;
    }
    if (unlinkat(folderFd, name.constData(), 0) == 0) {
        result.removed << FromNative(name);
    } else if (errno != ENOENT) {
        result.failures << folder + QLatin1Char('/') + FromNative(name) + QStringLiteral(": ") +
                               SystemReason(errno);
    }
}

}  // namespace

StaleRemoval BackupLock::RemoveStaleTemporaries(bool includeUnproven) const {
    StaleRemoval result;
    if (folderFd_ < 0) {
        return result;
    }
    // The names first, then the work: removing while reading a folder may skip names.
    NamesByRoot byRoot;
    if (!ListPassingNames(folderFd_, root_, &byRoot)) {
        result.failures << folder_ + QStringLiteral(": ") + SystemReason(errno);
        return result;
    }
    for (const auto& [root, names] : byRoot) {
        // Another name's lock, taken without waiting: free means no run of ours is using the
        // name; released at the end of the round, which removes a lock file left behind.
        BackupLock other;
        if (root != root_) {
            other.lockFolderFd_ = dup(folderFd_);
            other.lockName_ = root + LockSuffix;
            if (other.lockFolderFd_ < 0) {
                continue;
            }
            const Attempt attempt = AcquireIn(other.lockFolderFd_, other.lockName_, true);
            if (attempt.outcome != Outcome::Held) {
                continue;
            }
            other.fd_ = attempt.fd;
        }
        for (const auto& [name, kind] : names) {
            RemoveLeftName(folderFd_, folder_, name, kind, includeUnproven, result);
        }
    }
    return result;
}

QString UnprovenBackupName(const QString& file) {
    return file + FromNative(UnprovenSuffix);
}

QString IncompleteBackupName(const QString& file) {
    return file + FromNative(IncompleteMark) +
           QString::number(QRandomGenerator::system()->generate64() % IncompleteNames, 36);
}
