#pragma once
// The backup a user asks for, from its first check to its last file: the safe backup, the counts
// file beside it, and, when asked, the proof by a trial restore before it takes its name and the
// rotation of its series after. Both front ends run it: the window as a plain backup, quorvex-svc
// with whatever its arguments ask for. Nothing here shows anything; the result says what happened.
//
// One lock of the final name (BackupLock) is held from the first check to the last file, for a
// plain backup as for a proven one: a second backup into the same file, however its path is
// spelt, is refused at once.

#include <QString>
#include <QStringList>

#include <optional>

#include "BackupCounts.h"
#include "BackupLock.h"
#include "BackupProof.h"
#include "BackupSeries.h"

class ClientBinding;
class Clock;
class JobOutput;
class TIBBackupService;

struct BackupJobRequest {
    QString target;           // the backup file, as the server sees it; with `stream`, a file on
                              // this computer
    bool stream = false;      // the server sends the backup through the connection, whichever
                              // computer it is, and this computer writes it (zstd for a name
                              // ending in ".zst"), with its size and SHA-256 in the counts file
    bool overwrite = false;   // an existing file under that name may be replaced, once the new
                              // backup is complete (and proven)
    bool prove = false;       // proved by a trial restore before it takes its name; streamed,
                              // the trial restore reads the file while it is written
    QString scratchFolder;    // the trial restore's scratch goes there (as the server sees it);
                              // empty: beside the backup, or, streamed, in the database's folder
    std::optional<int> keep;  // afterwards, the newest this many of its series are kept
};

struct BackupJobResult {
    bool complete = false;             // complete (and proven, when asked) under its final name
    QString failure;                   // why not, one reason a line (separated by CR); empty when
                                       // complete
    bool targetTaken = false;          // refused: a file has the name, and no leave to replace it
    bool onThisComputer = false;       // the file is on this computer's file system
    BackupCounts counts;               // what the backup wrote, as its counts file keeps it
    std::optional<ProofResult> proof;  // the trial restore, when one ran
    QString countsError;               // a complete backup's counts file could not be written: why
    std::optional<RotationResult> rotation;  // the series rotated, when asked
    qint64 bytes = -1;   // the file's size under its final name; -1 when not known
    StaleRemoval stale;  // what runs cut short had left beside the file, removed before this one
};

class BackupJob {
public:
    // `clock` dates the counts; `output` takes the server's lines of the backup and of the proof.
    BackupJob(ClientBinding& client, const Clock& clock, JobOutput& output);

    // Backs up the database of `backup` (configured with its server, credentials, database and
    // options; attached or not, it is detached at the end) into `request.target`. The proof and
    // the rotation need the file on this computer. Raises only what the client raises while
    // detaching; every failure of the backup itself is in the result. A streamed backup tells
    // nothing of its tables: its counts file says so, unless its proof counted them.
    BackupJobResult Run(TIBBackupService& backup, const BackupJobRequest& request);

private:
    struct Attempt;
    bool Reserve(Attempt& attempt);
    bool Write(Attempt& attempt);
    void BeginStreamCounts(Attempt& attempt);
    bool WriteStream(Attempt& attempt);
    bool ProveWhileStreaming(Attempt& attempt);
    QString ScratchFolder(const Attempt& attempt) const;
    bool Prove(Attempt& attempt);
    bool Settle(Attempt& attempt);
    void Keep(Attempt& attempt);

    ClientBinding& client_;
    const Clock& clock_;
    JobOutput& output_;
};
