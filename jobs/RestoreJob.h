#pragma once
// A restore as a user asks for it: the checked restore, which counts only a database that can be
// used and proves a backup before it replaces anything, followed on an output.

#include <QString>

class JobOutput;
class TIBRestoreService;

struct RestoreJobResult {
    QString notice;  // what a complete restore still has to tell; empty when nothing
};

class RestoreJob {
public:
    // `output` takes the restore's lines.
    explicit RestoreJob(JobOutput& output);

    // Runs the restore configured on `restore` (server, credentials, backup file, database,
    // options; attached or not), and detaches it once the restore is complete. Raises as the
    // checked restore does: a restore that is not complete is an error.
    RestoreJobResult Run(TIBRestoreService& restore);

    // The same from `localFile`, a backup file on this computer sent to the server through the
    // connection (unpacked when its name ends in ".zst"), whichever computer the server is; the
    // backup file configured on `restore` is not used. The file is first read once against its
    // counts file, when there is one, and as a backup: ERestoreIncomplete says why, before
    // anything on the server changes, when it is not a whole backup or not the one its counts
    // file records.
    RestoreJobResult RunStreamed(TIBRestoreService& restore, const QString& localFile);

private:
    JobOutput& output_;
};
