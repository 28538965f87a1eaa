/*
 * Runs restores on a JobOutput, either from the backup file configured on the service or from a
 * local file checked first and then streamed to the server. Both ways go through one helper that
 * attaches, runs the checked restore inside an OutputRun, and detaches.
 */
#include "RestoreJob.h"

#include <optional>

#include "BackupFileStreams.h"
#include "JobOutput.h"
#include "ProofReport.h"
#include "SafeRestore.h"
#include "VerifyJob.h"
#include "services/IBServices.h"

namespace {

const QChar CR(13);

// Restores with the checked restore, detaching once it is complete.
RestoreJobResult Restore(TIBRestoreService& restore, JobOutput& output,
                         std::optional<int> totalTables) {
    RestoreJobResult result;
    if (!restore.Active()) {
        restore.SetActive(true);
    }
    {
        const OutputRun run(output, totalTables);
        // The run's scope closes before detaching, so RunEnds is called even when the checked
        // restore throws; detaching is then skipped.
        result.notice = RunCheckedRestore(restore, run.Lines());
    }
    if (restore.Active()) {
        restore.SetActive(false);
    }
    return result;
}

}  // namespace

RestoreJob::RestoreJob(JobOutput& output) : output_(output) {}

RestoreJobResult RestoreJob::Run(TIBRestoreService& restore) {
    // Only the first configured backup file gives the expected table count.
    const QString backupFile =
        restore.BackupFile.isEmpty() ? QString() : restore.BackupFile.first();
    return Restore(restore, output_, ExpectedRestoreTables(restore, backupFile));
}

RestoreJobResult RestoreJob::RunStreamed(TIBRestoreService& restore, const QString& localFile) {
    const VerifyJobResult checked = VerifyJob(output_).CheckFileHere(localFile);
    if (!checked.refusal.isEmpty()) {
        throw ERestoreIncomplete(QStringLiteral("A restauração não foi feita: o backup %1 não "
                                                "pode ser usado.")
                                     .arg(checked.file) +
                                 CR + checked.refusal + CR +
                                 QStringLiteral("Nada foi alterado no servidor."));
    }
    std::optional<int> totalTables;
    // With no counts file, or counts marked unknown, the progress total stays unset.
    if (checked.counts && !checked.counts->countsUnknown) {
        totalTables = TablesWithRecords(checked.counts->tables);
    }
    BackupFileInput input(checked.file, PackingFor(checked.file));
    // The service's input and file list are saved here and put back whether the restore returns or
    // throws.
    ByteSource* const before = restore.Input();
    const QStringList files = restore.BackupFile;
    restore.SetInput(&input);
    restore.BackupFile = QStringList{StreamInputFile()};
    try {
        RestoreJobResult result = Restore(restore, output_, totalTables);
        restore.SetInput(before);
        restore.BackupFile = files;
        return result;
    } catch (...) {
        restore.SetInput(before);
        restore.BackupFile = files;
        throw;
    }
}
