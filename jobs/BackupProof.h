#pragma once
// Proving a backup. The server's own tools cannot tell a backup that restores from one that does
// not, short of restoring it; so the backup is restored into a scratch database through the
// server, held to the checks of any restore (complete, online, the indexes it holds active made
// active), its tables' records compared with the counts the backup wrote, and the scratch dropped
// again however the proof ends: once the server has said that it created it (a name where anything
// already is, a link included, is refused before the restore), never what is not this run's.
//
// Nothing here touches a widget or the terminal; the server's lines reach the caller through a
// callback on the calling thread.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "BackupCounts.h"
#include "services/IBServices.h"

struct ProofResult {
    bool proven = false;
    QStringList failures;         // why the backup is not proven, one reason a line
    QString scratch;              // the scratch database, as the server sees it
    bool scratchDropped = false;  // the proof dropped it (a failed restore may have done so)
    QString scratchLeft;          // why the scratch is still there (then it must be named); empty
                                  // when it is gone
    bool counted = false;         // the scratch's records were counted
    TableCounts restored;         // the scratch's tables with their records
    TableCounts reported;         // the records the restore reported, per table
    QString notice;               // what the restore had to add for a complete restore
};

// The folder of a database named by its path (as the server sees it), with its last separator;
// empty for a name without one (an alias). A streamed backup's proof has its scratch there by
// default: the server writes there, and this computer's folders mean nothing to it.
QString DatabaseFolder(const QString& database);

// The scratch database for a backup: in `folder` (as the server sees it), else beside the backup;
// a new name on every call.
QString ProofScratchName(const QString& backupFile, const QString& folder);

// Restores `backupFile` (as the server sees it) into the new database `scratch` (a name from
// ProofScratchName) with `restore`, which is configured with the server and the credentials and
// is used for this proof alone. `expected`: the backup's own
// counts, when known; then every table must hold as many records as the backup wrote, and no
// index may be inactive that was active in the database backed up. Without them, or when they
// say that the backup's table counts are unknown, the records the restore reported must be in the
// tables, when its lines report them. A restore from a stream: `backupFile` is
// StreamInputFile() and `restore` has its input. Errors of any kind end as a result that is not
// proven.
ProofResult ProveBackup(TIBRestoreService& restore, const QString& backupFile,
                        const QString& scratch, const std::optional<BackupCounts>& expected,
                        const std::function<void(const QString&)>& onLine);
