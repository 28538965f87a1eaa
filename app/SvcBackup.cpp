// backup: the backup job with what the arguments ask for, and its result in words.
#include <QElapsedTimer>

#include "app/SvcActions.h"
#include "app/SvcOutput.h"
#include "jobs/BackupFileStreams.h"
#include "jobs/BackupJob.h"
#include "jobs/BackupSeries.h"
#include "jobs/ProofReport.h"
#include "jobs/SafeBackup.h"
#include "platform/Clock.h"

namespace {

// The separator that joins the lines of one multi-line message handed to Print.
const QChar CR(13);

// Each switch adds one service option; ParseBackup takes the known switch names from the same
// table.
constexpr OptionSwitch<TBackupOption> BackupSwitches[] = {
    {"--ignore-checksums", TBackupOption::IgnoreChecksums},
    {"--ignore-limbo", TBackupOption::IgnoreLimbo},
    {"--metadata-only", TBackupOption::MetadataOnly},
    {"--no-garbage-collection", TBackupOption::NoGarbageCollection},
    {"--non-transportable", TBackupOption::NonTransportable},
    {"--convert-ext-tables", TBackupOption::ConvertExtTables}};

// What ParseBackup returns: the database, the options of the given switches, and the job's
// request.
struct BackupArguments {
    QString database;
    TBackupOptions options = 0;
    BackupJobRequest request;
};

BackupArguments ParseBackup(const SvcContext& c, const QStringList& args, int start) {
    // --overwrite, --verify and --stream are switches with no option of their own; --keep and
    // --scratch-dir take a value.
    const ActionArgs a = ParseAction(
        args, start,
        SwitchNames(BackupSwitches, {QStringLiteral("--overwrite"), QStringLiteral("--verify"),
                                     QStringLiteral("--stream")}),
        {QStringLiteral("--keep"), QStringLiteral("--scratch-dir")});
    ExpectPositionals(a, 2, "backup DATABASE BACKUP_FILE");
    BackupArguments parsed;
    parsed.request.prove = a.Has("--verify");
    parsed.request.overwrite = a.Has("--overwrite");
    if (const auto text = a.Value("--keep")) {
        parsed.request.keep = PositiveNumber(QStringLiteral("--keep"), *text);
        // PositiveNumber allows 0, which is refused here; without --keep, keep stays empty and no
        // rotation is asked for.
        if (*parsed.request.keep < 1) {
            throw UsageError(
                QStringLiteral("--keep takes a number of 1 or more: the new backup "
                               "is always kept"));
        }
    }
    // Checked after prove is set, so --scratch-dir without --verify fails whatever the order of
    // the arguments.
    if (a.Value("--scratch-dir") && !parsed.request.prove) {
        throw UsageError(QStringLiteral("--scratch-dir goes with --verify"));
    }
    parsed.request.scratchFolder = a.Value("--scratch-dir").value_or(QString());
    parsed.database = a.positionals[0];
    try {
        // The name is expanded with the current time; a bad name ends the program with the usage
        // message like other argument mistakes.
        parsed.request.target = ExpandBackupName(a.positionals[1], c.clock.Now());
    } catch (const EBackupNameError& e) {
        throw UsageError(e.Message());
    }
    // A compressed backup can only be written here.
    parsed.request.stream = a.Has("--stream") || IsZstdName(parsed.request.target);
    parsed.options = SwitchedOptions(a, BackupSwitches);
    return parsed;
}

void ShowFailure(const SvcContext& c, const BackupJobResult& result) {
    // The proof's failures and counts are shown only when a proof ran and failed.
    if (result.proof && !result.proof->proven) {
        Print(c.err, QStringLiteral("O backup não foi concluído: a prova falhou.") + CR +
                         result.proof->failures.join(CR));
        PrintCounts(c.err, result.counts, *result.proof);
    }
    QString message = result.failure;
    // The target was already there; the added line points to --overwrite.
    if (result.targetTaken) {
        message += CR + QStringLiteral(
                            "quorvex-svc: --overwrite o substitui, mantendo-o até que o novo "
                            "backup esteja completo.");
    }
    Print(c.err, message);
}

// The tables and records the backup wrote, as its summary says them.
QString Records(const BackupCounts& counts) {
    // Said instead of zeros, so missing counts are not read as an empty backup.
    if (counts.countsUnknown) {
        return QStringLiteral("contagens de registros desconhecidas (o servidor não as informou)");
    }
    return Count(counts.tables.size(), "tabela", "tabelas") + QStringLiteral(", ") +
           Count(TotalRecords(counts.tables), "registro", "registros");
}

// What runs cut short had left beside the backup, and the job removed before it began.
void ShowStale(const SvcContext& c, const StaleRemoval& stale) {
    // The removed files go on one line to standard output; each file that could not be removed
    // gets its own line on the error stream.
    if (!stale.removed.isEmpty()) {
        Print(c.out, QStringLiteral("Arquivos deixados por backups interrompidos, removidos: %1")
                         .arg(stale.removed.join(QStringLiteral(", "))));
    }
    for (const QString& failure : stale.failures) {
        Print(c.err, QStringLiteral("Arquivo deixado por um backup interrompido não removido: %1")
                         .arg(failure));
    }
}

// The backups removed, and the rotation's part of the log line.
QString ShowRotation(const SvcContext& c, const RotationResult& rotated) {
    for (const QString& name : rotated.removed) {
        Print(c.out, QStringLiteral("Backup antigo removido: %1").arg(name));
    }
    // Always said: while it is there, every later run keeps it too.
    for (const QString& future : rotated.plan.future) {
        Print(c.out,
              QStringLiteral("Backup com data futura mantido fora da contagem: %1").arg(future));
    }
    // The backups outside the count are listed only with --verbose.
    if (!rotated.plan.ignored.isEmpty() && c.settings.verbose) {
        Print(c.out,
              QStringLiteral("Fora da contagem de --keep:") + CR + rotated.plan.ignored.join(CR));
    }
    // A backup that could not be deleted is still there.
    return QStringLiteral("; mantidos %1, removidos %2")
        .arg(rotated.plan.keep.size() + rotated.plan.remove.size() - rotated.removed.size())
        .arg(rotated.removed.size());
}

// A complete backup: what the proof had to add, and what did not go as it should afterwards.
int ShowComplete(const SvcContext& c, const BackupJobResult& result, const QString& target,
                 const QString& what, const QElapsedTimer& timer) {
    // The proof's notice and any scratch files left go to the error stream even when the backup is
    // complete.
    if (result.proof) {
        if (!result.proof->notice.isEmpty()) {
            Print(c.err, result.proof->notice);
        }
        if (!result.proof->scratchLeft.isEmpty()) {
            Print(c.err, ScratchFate(*result.proof));
        }
    }
    QStringList problems;
    // Without the counts file this backup is not counted by later rotations, so it is reported as
    // a problem.
    if (!result.countsError.isEmpty()) {
        problems << QStringLiteral(
                        "O arquivo de contagens não foi gravado: %1; sem ele, este backup não "
                        "conta entre os mantidos por --keep.")
                        .arg(result.countsError);
    }
    QString rotation;
    if (result.rotation) {
        rotation = ShowRotation(c, *result.rotation);
        problems << result.rotation->failures;
    }
    const QString outcome =
        result.proof ? QStringLiteral("completo e provado") : QStringLiteral("completo");
    const QString summary = what +
                            QStringLiteral(": %1, %2, %3 bytes")
                                .arg(outcome, Records(result.counts))
                                .arg(result.bytes) +
                            rotation;
    // A complete backup with any problem still exits with 1, and its log line goes to the error
    // stream marked "; com falhas".
    if (!problems.isEmpty()) {
        Print(c.err, QStringLiteral("O backup %1 está %2, mas:").arg(target, outcome) + CR +
                         problems.join(CR));
        LogLine(c.clock, c.err, summary + QStringLiteral("; com falhas"), timer);
        return 1;
    }
    LogLine(c.clock, c.out, summary, timer);
    return 0;
}

}  // namespace

int BackupAction(const SvcContext& c, const QStringList& args, int start) {
    const BackupArguments parsed = ParseBackup(c, args, start);
    TIBBackupService backup(c.client);
    Configure(backup, c.settings);
    backup.DatabaseName = parsed.database;
    backup.Options |= parsed.options;
    // Proof and rotation read the backup file, so unless it is streamed here the server must be
    // this computer; checked before the job starts.
    if ((parsed.request.prove || parsed.request.keep) && !parsed.request.stream &&
        !ServerIsThisComputer(backup)) {
        throw UsageError(
            QStringLiteral("--verify and --keep need the backup file on this computer: add "
                           "--stream, or run quorvex-svc on the database server"));
    }
    // Times the job and its reporting for the log line.
    QElapsedTimer timer;
    timer.start();
    const auto lines = TerminalLines::ForRuns(c.settings.verbose, c.out, c.err);
    const BackupJobResult result = BackupJob(c.client, c.clock, *lines).Run(backup, parsed.request);
    const QString what =
        QStringLiteral("backup %1 de %2").arg(parsed.request.target, parsed.database);
    // Stale files are reported whether the backup completed or failed.
    ShowStale(c, result.stale);
    if (result.complete) {
        return ShowComplete(c, result, parsed.request.target, what, timer);
    }
    ShowFailure(c, result);
    LogLine(
        c.clock, c.err,
        what + (parsed.request.keep ? QStringLiteral(": FALHOU; nenhum backup antigo foi removido")
                                    : QStringLiteral(": FALHOU")),
        timer);
    return 1;
}
