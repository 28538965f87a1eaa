#pragma once
// What a backup's counts and a proof amount to, in the terms a result is shown in: records and
// tables, and what became of the proof's scratch database.

#include <QString>

#include <optional>

#include "BackupCounts.h"
#include "BackupProof.h"

class TIBCustomService;

// All records of the tables together.
qint64 TotalRecords(const TableCounts& tables);

// The tables that hold records: the ones a restore reports.
int TablesWithRecords(const TableCounts& tables);

// The tables a restore of `backupFile` will report, from its counts file, when this computer
// reaches the file through `service`'s server and the file can be read; a progress line's total.
std::optional<int> ExpectedRestoreTables(const TIBCustomService& service,
                                         const QString& backupFile);

// What became of the proof's scratch database; empty when there is nothing to say, or when the
// restore's own message (among the failures) already names it.
QString ScratchFate(const ProofResult& result);

// The file's own name, without its folder; the server may be a Windows machine.
QString BackupFileName(const QString& path);
