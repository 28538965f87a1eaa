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
    VerifyJobResult Run(TIBRestoreService& restore, const QString& backupFile,
                        const QString& scratchFolder);

    // Restores `backupFile` into the new database `scratch` and holds it to `counts` (the
    // backup's own, when known): the proof of a backup, of an existing one here and of a new one
    // before it takes its name.
    ProofResult Prove(TIBRestoreService& restore, const QString& backupFile, const QString& scratch,
                      const std::optional<BackupCounts>& counts);

private:
    bool ReadCounts(VerifyJobResult& result);

    JobOutput& output_;
};
