#pragma once
// What quorvex-svc writes: messages, the run's log line, the table of counts, and the server's
// lines as a run goes (printed with --verbose, followed on a terminal's progress line).

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <memory>
#include <optional>

#include "jobs/BackupCounts.h"
#include "jobs/BackupProof.h"
#include "jobs/JobOutput.h"

class Clock;
class TerminalProgress;

// A message, its lines separated by carriage returns, as lines of the stream.
void Print(FILE* stream, const QString& text);

// The log line of a run: when (by `clock`), what, the outcome and how long it took, on one line.
void LogLine(const Clock& clock, FILE* stream, const QString& what, const QElapsedTimer& timer);

// "1 tabela", "3 tabelas".
QString Count(qint64 n, const char* one, const char* many);

// A table of records per table: the backup's counts beside the restored ones when both are known.
void PrintCounts(FILE* stream, const std::optional<BackupCounts>& expected,
                 const ProofResult& result);

// The server's lines of the runs of a job: every line that is not empty printed on `out` when
// `printLines`, and each run followed on `progress`'s terminal line (none when null).
class TerminalLines : public JobOutput {
public:
    TerminalLines(bool printLines, FILE* out, FILE* progress);
    ~TerminalLines() override;

    // The lines of backup, restore and verify: printed with --verbose; the progress line goes to
    // `err` unless the verbose lines go to that terminal themselves.
    static std::unique_ptr<TerminalLines> ForRuns(bool verbose, FILE* out, FILE* err);

    void RunStarts(std::optional<int> totalTables) override;
    void ServerLine(const QString& line) override;
    void RunEnds() override;

private:
    bool printLines_;
    FILE* out_;
    FILE* progressStream_;
    std::unique_ptr<TerminalProgress> progress_;
};
