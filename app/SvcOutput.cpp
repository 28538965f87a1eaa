/*
 * Formats what quorvex-svc writes to its streams. Print turns a message's carriage returns into
 * line feeds, adds the final line feed and flushes. The log line, the counts table and the
 * singular/plural counts all go out through Print. PrintCounts lines up the backup's per-table
 * record counts beside the restored ones, in the order TableNames gives. TerminalLines takes a
 * job's server lines: between RunStarts and RunEnds it feeds each line to a TerminalProgress on
 * the progress stream, and with printLines it also prints every line that is not empty on out.
 */
#include "SvcOutput.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <unistd.h>

#include "jobs/TerminalProgress.h"
#include "platform/Clock.h"

namespace {

QHash<QString, qint64> ByTable(const TableCounts& tables) {
    QHash<QString, qint64> counts;
    for (const auto& [table, records] : tables) {
        // A table named twice keeps its last count, because insert replaces the earlier entry.
        counts.insert(table, records);
    }
    return counts;
}

// The tables of both lists, the expected ones first.
QStringList TableNames(const std::optional<BackupCounts>& expected, const TableCounts& restored) {
    QStringList names;
    if (expected) {
        for (const auto& table : expected->tables) {
            names << table.first;
        }
    }
    // For example, expected [A, B] and restored [B, C] give A, B, C. The contains check is linear,
    // so the cost grows with the square of the number of tables.
    for (const auto& table : restored) {
        if (!names.contains(table.first)) {
            names << table.first;
        }
    }
    return names;
}

}  // namespace

void Print(FILE* stream, const QString& text) {
    // Messages separate their lines with carriage returns; a terminal wants line feeds.
    QString lines = text;
    // "\r\n" is replaced first, so a CRLF pair becomes one line break rather than two.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QByteArray bytes = lines.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // The closing line feed is added here, so a message passed in should not end with one.
    std::fputc('\n', stream);
    // The flush keeps out and err in the order things were written when both go to the same
    // terminal or log.
    std::fflush(stream);
}

void LogLine(const Clock& clock, FILE* stream, const QString& what, const QElapsedTimer& timer) {
    const QDateTime now = clock.Now();
    // The time is shown with its explicit UTC offset. The elapsed milliseconds are shown as
    // seconds with one decimal: 12345 ms prints as "12.3".
    Print(stream, QStringLiteral("%1 quorvex-svc %2; %3 s")
                      .arg(now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate), what,
                           QString::number(static_cast<double>(timer.elapsed()) / 1000.0, 'f', 1)));
}

QString Count(qint64 n, const char* one, const char* many) {
    // Only exactly 1 takes the singular, so 0 gives "0 tabelas".
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

void PrintCounts(FILE* stream, const std::optional<BackupCounts>& expected,
                 const ProofResult& result) {
    if (!result.counted) {
        return;
    }
    // Counts that know no tables (a streamed backup's) have nothing to show beside them.
    if (expected && expected->countsUnknown) {
        // The recursion takes the branch without expected counts, showing the restored counts
        // alone under "registros".
        PrintCounts(stream, std::nullopt, result);
        return;
    }
    const QHash<QString, qint64> restored = ByTable(result.restored);
    const QHash<QString, qint64> backedUp =
        expected ? ByTable(expected->tables) : QHash<QString, qint64>();
    auto cell = [](const QHash<QString, qint64>& counts, const QString& table) {
        const auto it = counts.constFind(table);
        // A table missing from one side shows "-" in that column.
        return it == counts.constEnd() ? QStringLiteral("-") : QString::number(*it);
    };
    // A positive field width in arg right-aligns each number in 12 columns.
    constexpr int Width = 12;
    QString text = expected
                       ? QStringLiteral("%1%2  tabela\n")
                             .arg(QStringLiteral("backup"), Width)
                             .arg(QStringLiteral("restaurados"), Width)
                       : QStringLiteral("%1  tabela\n").arg(QStringLiteral("registros"), Width);
    for (const QString& table : TableNames(expected, result.restored)) {
        if (expected) {
            text += QStringLiteral("%1%2  %3\n")
                        .arg(cell(backedUp, table), Width)
                        .arg(cell(restored, table), Width)
                        .arg(table);
        } else {
            text += QStringLiteral("%1  %2\n").arg(cell(restored, table), Width).arg(table);
        }
    }
    // This removes the last line feed, since Print adds its own. With no tables, it removes the
    // header's.
    text.chop(1);
    Print(stream, text);
}

TerminalLines::TerminalLines(bool printLines, FILE* out, FILE* progress)
    : printLines_(printLines), out_(out), progressStream_(progress) {}

TerminalLines::~TerminalLines() = default;

std::unique_ptr<TerminalLines> TerminalLines::ForRuns(bool verbose, FILE* out, FILE* err) {
    // When the verbose lines go to a terminal on out, there is no progress line, so it cannot
    // clash with those lines. Otherwise the progress line goes to err.
    return std::make_unique<TerminalLines>(verbose, out,
                                           verbose && isatty(fileno(out)) == 1 ? nullptr : err);
}

void TerminalLines::RunStarts(std::optional<int> totalTables) {
    // Each run gets a new TerminalProgress, which destroys the previous one if RunEnds was not
    // called.
    progress_ = std::make_unique<TerminalProgress>(progressStream_, totalTables);
}

void TerminalLines::ServerLine(const QString& line) {
    // Lines that arrive outside a run are not fed to any progress line, only printed.
    if (progress_) {
        progress_->Feed(line);
    }
    if (printLines_ && !line.isEmpty()) {
        Print(out_, line);
    }
}

// Destroying the TerminalProgress ends its line.
void TerminalLines::RunEnds() {
    // Cleared before the run's own messages.
    progress_.reset();
}
