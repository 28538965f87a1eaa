#include "RestoreJob.h"

#include "JobOutput.h"
#include "ProofReport.h"
#include "SafeRestore.h"
#include "services/IBServices.h"

RestoreJob::RestoreJob(JobOutput& output) : output_(output) {}

RestoreJobResult RestoreJob::Run(TIBRestoreService& restore) {
    RestoreJobResult result;
    if (!restore.Active()) {
        restore.SetActive(true);
    }
    {
        const QString backupFile =
            restore.BackupFile.isEmpty() ? QString() : restore.BackupFile.first();
        const OutputRun run(output_, ExpectedRestoreTables(restore, backupFile));
        result.notice = RunCheckedRestore(restore, run.Lines());
    }
    if (restore.Active()) {
        restore.SetActive(false);
    }
    return result;
}
