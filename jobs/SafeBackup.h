#pragma once
// A backup that is complete or plainly not.
//
// The server's backup ends early without a word when the connection is cut (the program
// interrupted, the server stopped): the file it was writing stays behind, as large as it got,
// looking like a backup. And it writes over whatever file has the name it is given. So:
// - a backup counts as complete only when the server's output has ended without an error and
//   with the server's own closing line, known by its message number whether or not the server
//   could word it (the server's verbose output is always asked for; the caller decides what to
//   show);
// - where this computer reaches the file, the server writes it under a temporary name beside the
//   final one, which becomes the final name by a rename only once the backup is complete; an
//   existing file under the final name is replaced only then, and only when the caller allows it;
//   on failure the temporary file is removed;
// - where it cannot (the file is on another computer's disk) the server writes the final name
//   directly, nothing can be checked or kept there, and a failure's message names that file as
//   incomplete and not to be used;
// - two backups into one file never run at once, in this program or in two: the second is
//   refused. The file's lock (BackupLock) is taken here, or by a caller that holds it for more
//   than the writing (a proof, a rename, the counts file, a rotation) and hands it in;
// - a run that takes the lock itself first removes the temporary files that earlier backups cut
//   short left beside the file and the others of its series.
//
// The server goes on writing after the connection is cut: it finishes the backup into the file
// that it opened, whether anybody reads its output or not. A removed temporary file costs only
// the space until the server is done; a file the server had not yet created when the connection
// was cut is looked for a little while and removed when it appears.

#include <QString>
#include <QStringList>

#include <functional>

#include "BackupLock.h"
#include "services/IB.h"
#include "services/IBServices.h"

// Nothing was started: the file exists, another backup writes it, the name does not do, or the
// file's lock cannot be taken.
class EBackupRefused : public EDatabaseError {
public:
    enum class Reason { FileExists, Busy, BadName, NoLock };
    EBackupRefused(Reason reason, const QString& message)
        : EDatabaseError(message), reason_(reason) {}
    Reason WhyRefused() const { return reason_; }

private:
    Reason reason_;
};

// The backup was started and did not complete. The message says what the server said and what
// became of the file.
class EBackupIncomplete : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

struct SafeBackupPolicy {
    // An existing file under the final name may be replaced (once the new backup is complete).
    bool replaceExisting = false;
    // The server writes the file on this computer's file system, under the same path.
    bool fileOnThisComputer = false;
};

struct SafeBackupResult {
    QString file;              // the final name
    qint64 bytes = -1;         // as the server's closing line reports them, else the file's size
                               // where this computer reaches it; -1 when neither says
    bool replaced = false;     // an earlier file under the final name was replaced
    QStringList staleRemoved;  // temporary files of earlier runs removed, without their folder
};

// Whether the server of `backup` is this computer: the Local protocol, or a server name that
// denotes this computer (its computer name, "localhost" or a loopback address).
bool ServerIsThisComputer(const TIBCustomService& service);

// Runs the backup configured on `backup` (database, options, one backup file; attached or not,
// it is attached when needed and left attached, for the caller to detach). `onLine` receives
// every output line as it arrives, the final empty one included; it runs on the calling thread,
// which may be any thread. The component's backup file and verbose switch are given back as they
// were however the run ends.
//
// Raises EBackupRefused before anything is started, EBackupIncomplete when the backup started
// and did not complete; errors before the start (attach, refusals of the start) pass unchanged.
// Takes the backup file's lock for the run (refused as Busy or NoLock when it cannot).
SafeBackupResult RunSafeBackup(TIBBackupService& backup, const SafeBackupPolicy& policy,
                               const std::function<void(const QString&)>& onLine);

// The same under a lock the caller holds for longer, from BackupLock::Take (or TakeRemote) of the
// final name: the file written may be any name the lock covers (UnprovenBackupName of it, for a
// backup to be proved). A file the lock does not cover is refused (NoLock). Stale temporaries
// are the caller's to remove, once, with the lock's RemoveStaleTemporaries.
SafeBackupResult RunSafeBackup(TIBBackupService& backup, const SafeBackupPolicy& policy,
                               const std::function<void(const QString&)>& onLine,
                               const BackupLock& held);
