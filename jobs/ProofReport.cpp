/*
 * Turns a backup's table counts and a proof's result into what a result shows: total records,
 * tables holding records, the table total a restore's progress line can expect, and a sentence on
 * the scratch database's fate.
 */
#include "ProofReport.h"

#include <algorithm>

#include "SafeBackup.h"

qint64 TotalRecords(const TableCounts& tables) {
    qint64 total = 0;
    for (const auto& table : tables) {
        total += table.second;
    }
    return total;
}

// Empty tables are skipped: counts {A: 5, B: 0, C: 2} give 2.
int TablesWithRecords(const TableCounts& tables) {
    int count = 0;
    for (const auto& table : tables) {
        count += table.second > 0 ? 1 : 0;
    }
    return count;
}

std::optional<int> ExpectedRestoreTables(const TIBCustomService& service,
                                         const QString& backupFile) {
    // The backup path is read here as a path on this computer, so the counts file is read only
    // when the server is this computer.
    if (!ServerIsThisComputer(service)) {
        return std::nullopt;
    }
    try {
        if (const auto counts = ReadBackupCounts(CountsFileFor(backupFile));
            counts && !counts->countsUnknown) {
            return TablesWithRecords(counts->tables);
        }
    } catch (const EBackupCountsError&) {
        // Only a progress line would have used it.
    }
    return std::nullopt;
}

QString ScratchFate(const ProofResult& result) {
    for (const QString& line : result.failures) {
        // A failure line that already names the scratch database says enough.
        if (line.contains(result.scratch)) {
            return {};
        }
    }
    if (result.scratchLeft.isEmpty()) {
        return result.scratchDropped ? QStringLiteral("O banco de dados de prova %1 foi removido.")
                                           .arg(result.scratch)
                                     : QString();
    }
    return QStringLiteral("O banco de dados de prova %1 não pôde ser removido (%2): remova-o.")
        .arg(result.scratch, result.scratchLeft);
}

QString BackupFileName(const QString& path) {
    // With neither separator, lastIndexOf gives -1 and mid(0) keeps the whole path; "C:\b\x.fbk"
    // gives "x.fbk".
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}
