// verify: the verify job, and its verdict in words.
#include <QElapsedTimer>

#include "app/SvcActions.h"
#include "app/SvcOutput.h"
#include "jobs/BackupFileStreams.h"
#include "jobs/ProofReport.h"
#include "jobs/VerifyJob.h"
#include "services/IBServices.h"

namespace {

// Separates the lines of one message. Print turns each CR into a line feed.
const QChar CR(13);

// The backup's own counts, to show beside the restored ones when they were compared.
std::optional<BackupCounts> Compared(const VerifyJobResult& result) {
    // Without a comparison, PrintCounts gets no expected counts and shows only the restored
    // column.
    return result.CountsCompared() ? result.counts : std::nullopt;
}

void ShowNotProven(const SvcContext& c, const VerifyJobResult& result) {
    const QString heading = QStringLiteral("Backup NÃO provado: %1").arg(result.file);
    // A refusal ends before any proof was made, so nothing but the heading and the refusal is
    // printed: no failures, counts or scratch fate.
    if (!result.refusal.isEmpty()) {
        Print(c.err, heading + CR + result.refusal);
        return;
    }
    Print(c.err, heading + CR + result.proof.failures.join(CR));
    if (!result.notes.isEmpty()) {
        Print(c.err, result.notes.join(CR));
    }
    PrintCounts(c.err, Compared(result), result.proof);
    // ScratchFate is printed only when it has something to say.
    if (const QString fate = ScratchFate(result.proof); !fate.isEmpty()) {
        Print(c.err, fate);
    }
}

void ShowProven(const SvcContext& c, const VerifyJobResult& result) {
    QString verdict = QStringLiteral("Backup provado: %1").arg(result.file) + CR +
                      QStringLiteral(
                          "Restaurado por inteiro num banco de dados de prova, que "
                          "ficou em uso, com os índices ativos.");
    // When the counts were compared, the verdict gives the time of the backup's counts. Otherwise
    // countsNote opens the sentence that explains why no comparison was made.
    if (result.CountsCompared()) {
        verdict += CR + QStringLiteral("Cada tabela tem os registros que o backup de %1 gravou.")
                            .arg(result.counts->time.toString(Qt::ISODate));
    } else {
        verdict += CR + result.countsNote +
                   QStringLiteral(
                       ": as tabelas têm os registros que a restauração informou, mas "
                       "não foi possível compará-los com os que o backup gravou.");
    }
    for (const QString& note : result.notes) {
        verdict += CR + note;
    }
    Print(c.out, verdict);
    PrintCounts(c.out, Compared(result), result.proof);
    if (!result.proof.notice.isEmpty()) {
        Print(c.err, result.proof.notice);
    }
    // A scratch database left behind goes to err as a problem. Otherwise its fate goes to out with
    // the verdict.
    Print(result.proof.scratchLeft.isEmpty() ? c.out : c.err, ScratchFate(result.proof));
}

}  // namespace

int VerifyAction(const SvcContext& c, const QStringList& args, int start) {
    const ActionArgs a =
        ParseAction(args, start, {QStringLiteral("--stream")}, {QStringLiteral("--scratch-dir")});
    ExpectPositionals(a, 1, "verify BACKUP_FILE");
    // Only this computer unpacks a compressed backup.
    const bool stream = a.Has("--stream") || IsZstdName(a.positionals[0]);
    QElapsedTimer timer;
    timer.start();
    TIBRestoreService restore(c.client);
    Configure(restore, c.settings);
    const auto lines = TerminalLines::ForRuns(c.settings.verbose, c.out, c.err);
    const VerifyJobResult result = VerifyJob(*lines).Run(
        restore, a.positionals[0], a.Value("--scratch-dir").value_or(QString()), stream);
    const QString what = QStringLiteral("verify %1").arg(result.file);
    if (!result.Proven()) {
        ShowNotProven(c, result);
        // Both the verdict and the log line go to err, and the exit status is 1.
        LogLine(c.clock, c.err, what + QStringLiteral(": NÃO provado"), timer);
        return 1;
    }
    ShowProven(c, result);
    const TableCounts& restored = result.proof.restored;
    LogLine(c.clock, c.out,
            what + QStringLiteral(": provado, %1, %2")
                       .arg(Count(restored.size(), "tabela", "tabelas"),
                            Count(TotalRecords(restored), "registro", "registros")),
            timer);
    // A proven backup whose scratch database was left behind still exits with 1.
    return result.proof.scratchLeft.isEmpty() ? 0 : 1;
}
