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

private:
    JobOutput& output_;
};
