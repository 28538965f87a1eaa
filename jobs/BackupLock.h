#pragma once
// One lock for everything this program does to one file: a backup file (its writing under a
// temporary name, its proof, its rename, its counts file, the rotation of its series), or a
// database that a restore replaces. Two runs that would touch one file never run at once; the
// second is refused at once, never kept waiting.
//
// Where the lock lives decides who can hold it. A lock in a folder that every user can write in
// lets any user hold the lock of any file, or plant something under its name. So:
// - the lock of a file on this computer lives beside the file, in its own folder: whoever may
//   create files there may already remove or replace the backup, and nobody else can create,
//   replace or hold the lock. The lock file is readable only by those who may write in the folder
//   (its owner and, as the folder allows, its group or everybody), so nobody else can open it to
//   hold it either;
// - where this program may not write in that folder, and for a file on another computer's disk,
//   the lock lives in a folder of this user's own (under $XDG_RUNTIME_DIR, else ~/.cache): it
//   keeps apart this user's runs, and nobody else can touch it.
// It is keyed on the file as resolved: the real path of its folder (symbolic links followed) and
// the file's name, so two spellings of one path are one lock. A name this program passes through
// on the way to a backup (NAME.incompleto-…, NAME.a-provar, NAME.a-provar.incompleto-…) is locked
// as NAME.
//
// Only a regular, empty file is ever taken as a lock: it is opened without following a link and
// without waiting (a FIFO planted under its name would keep an open waiting for ever), and
// anything else is refused with its name.
//
// Lock files do not pile up. A lock file is removed by its holder, while still held, when the
// lock is released; a run that took the lock checks, once holding it, that the name still denotes
// the file it locked, and starts over when not. So a run that opened a lock file just before its
// holder removed it takes no lock on a file that is gone, and no two runs ever hold one name's
// lock. A lock file left by a run that was killed is taken by the next run like any free lock and
// removed when that run releases it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include "services/IB.h"

// The lock could not be had: another run holds it (Busy), or it cannot be taken (NoLock). The
// message says which, for whom, and what was not done.
class EFileLockRefused : public EDatabaseError {
public:
    enum class Reason { Busy, NoLock };
    EFileLockRefused(Reason reason, const QString& message)
        : EDatabaseError(message), reason_(reason) {}
    Reason WhyRefused() const { return reason_; }

private:
    Reason reason_;
};

// What earlier runs left behind and a later one removed.
struct StaleRemoval {
    QStringList removed;   // file names, without their folder
    QStringList failures;  // "path: reason" for what could not be removed
};

class BackupLock {
public:
    // What the lock is for; it words the refusals.
    enum class Use { Backup, RestoreTarget };

    // Takes the lock of `file`, a path on this computer (a backup file, or a database file that a
    // restore will replace). Raises EFileLockRefused at once when another run holds it or it
    // cannot be taken.
    static BackupLock Take(const QString& file, Use use = Use::Backup);
    // The same for a file on another computer's disk, named as its server `server` sees it.
    static BackupLock TakeRemote(const QString& server, const QString& file, Use use = Use::Backup);

    BackupLock(BackupLock&& other) noexcept;
    BackupLock& operator=(BackupLock&&) = delete;
    BackupLock(const BackupLock&) = delete;
    BackupLock& operator=(const BackupLock&) = delete;
    // Releases the lock and removes its file.
    ~BackupLock();

    // The file as it was given.
    const QString& File() const { return file_; }
    // Whether a run that holds this lock may write `path`: the file itself or one of the names a
    // backup into it passes through, spelt any way.
    bool Covers(const QString& path) const;
    // The lock file, for messages.
    const QString& LockFilePath() const { return lockPath_; }

    // Removes what earlier runs of this program left behind in the file's folder, for this file
    // and the others of its series: temporary files of backups cut short (NAME.incompleto-…,
    // NAME.a-provar.incompleto-…) and, with `includeUnproven`, a backup left unproven
    // (NAME.a-provar, unless a counts file claims it), and lock files nobody holds. A name is
    // touched only while its lock is held (this one, or another name's taken without waiting and
    // released at once): only names no run of this program is using. Only regular files whose
    // names match exactly are removed; links and anything else are left alone. Nothing for a file
    // on another computer, or in a folder this program may not write in.
    //
    // `includeUnproven` is for a caller that holds this lock for a whole proven backup: only such
    // a run knows that nobody is proving NAME.a-provar.
    StaleRemoval RemoveStaleTemporaries(bool includeUnproven) const;

private:
    BackupLock() = default;
    void InPrivateFolder(Use use);

    QString file_;
    QString server_;         // for a file on another computer: its server; else empty
    QString key_;            // what Covers compares: "local:" resolved folder and name, or remote
    QString lockPath_;       // the lock file
    QString folder_;         // the file's folder, resolved; empty for a file on another computer
    QByteArray root_;        // the file's name with the suffixes of our passing names taken off
    int folderFd_ = -1;      // the file's folder, when this program may write in it
    int lockFolderFd_ = -1;  // where the lock file lives
    QByteArray lockName_;    // the lock file's name in it
    int fd_ = -1;            // the lock file, held
};

// The name under which a backup to be proved is written and kept until the proof.
QString UnprovenBackupName(const QString& file);

// A new name beside `file` for a backup being written, not to be guessed before it exists.
QString IncompleteBackupName(const QString& file);
