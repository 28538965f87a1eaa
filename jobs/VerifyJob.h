#pragma once
// Proving a backup that exists: its counts file is checked against it first (faults it shows
// without a restore fail at once: another file's, another database's, cut or changed), then the
// backup is restored into a scratch database and held to its own counts, or, without a counts file,
// to the records the restore reported.

#include <QString>
#include <QStringList>

#include <optional>

#include "BackupCounts.h"
#include "BackupProof.h"

class ByteSource;
class JobOutput;
class TIBRestoreService;

struct VerifyJobResult {
    QString file;                        // the backup proved: with its full path when on this
                                         // computer, since the server does not share our folder
    QString refusal;                     // why no restore was tried; empty when one was
    std::optional<BackupCounts> counts;  // the backup's own counts, when its counts file was read
    QString countsNote;                  // why there are none to compare with
    QStringList notes;                   // what could not be checked, one a line
    ProofResult proof;                   // the trial restore, when one was tried

    bool Proven() const { return refusal.isEmpty() && proof.proven; }
    // Whether the restored tables were held to the record counts the backup wrote.
    bool CountsCompared() const { return counts && !counts->countsUnknown; }
};

class VerifyJob {
public:
    // `output` takes the trial restore's lines.
    explicit VerifyJob(JobOutput& output);

    // Proves `backupFile` (as the server sees it) with `restore`, configured with the server and
    // the credentials and used for this proof alone; the scratch goes in `scratchFolder` (as the
    // server sees it), else beside the backup.
    //
    // `stream`: `backupFile` is a file on this computer, sent to the server through the
    // connection (unpacked when its name ends in ".zst"), whichever computer the server is. It is
    // read once first against its counts file (size, SHA-256) and as a backup; the scratch's
    // default folder is then the database's that the counts file names (as the server sees it).
    VerifyJobResult Run(TIBRestoreService& restore, const QString& backupFile,
                        const QString& scratchFolder, bool stream = false);

    // Reads the backup file `backupFile` on this computer and its counts file, without the
    // server: a refusal when the file is not a whole backup (a ".zst" that is not zstd or is
    // damaged, a file cut short, anything else), when the counts file cannot be used, is
    // another backup's or an incomplete one's, or when the file's size or SHA-256 is not the one
    // it records (the refusal says which).
    VerifyJobResult CheckFileHere(const QString& backupFile);

    // Restores `backupFile` into the new database `scratch` and holds it to `counts` (the
    // backup's own, when known): the proof of a backup, of an existing one here and of a new one
    // before it takes its name.
    ProofResult Prove(TIBRestoreService& restore, const QString& backupFile, const QString& scratch,
                      const std::optional<BackupCounts>& counts);
    // The same, the backup read from `input` through the connection.
    ProofResult Prove(TIBRestoreService& restore, ByteSource& input, const QString& scratch,
                      const std::optional<BackupCounts>& counts);

private:
    bool ReadCounts(VerifyJobResult& result);

    JobOutput& output_;
};
