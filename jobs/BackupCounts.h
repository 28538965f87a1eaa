#pragma once
// A backup's record counts, kept in a small text file beside the backup. A verify compares a
// trial restore against them, and rotation takes only a backup whose file carries the complete
// mark for one of ours.
//
// The file is UTF-8 text, one item a line, each line ended by a line feed:
//
//     quorvex-backup-counts 1
//     backup Quorvex_2026_12_01.gbk
//     database /var/lib/firebird/3.0/data/quorvex.fdb
//     time 2026-12-01T02:00:07Z
//     size 1384960
//     sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
//     table 45000 ITEMS
//     table 0 EMPTY TABLE
//     index-inactive IX_OLD
//     complete
//     proven 2026-12-01T02:01:03Z
//
// The first line names the format and its version. "table" lines carry a record count and then
// the table's name (the rest of the line), in the order the server wrote the tables. "sha256"
// (optional) is the file's SHA-256 as it lies on disk, for a backup this computer wrote itself.
// "counts unknown" (optional, after the size and hash) says that the backup left no record of its
// tables' records (a streamed backup tells nothing of its tables): then there are no "table"
// lines, and the counts come from a restore. "complete"
// is written only for a backup that completed, and only "proven" (when a trial restore proved
// the backup) may follow it; a file with the complete mark must give the size. In names a
// backslash, line feed, carriage return and tab are written as \\, \n, \r and \t.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

#include "services/IB.h"

// Table names with their record counts, in order.
using TableCounts = QList<QPair<QString, qint64>>;

struct BackupCounts {
    QString backupName;       // the backup file's own name, without its folder
    QString database;         // the database backed up, as the server was given it
    QDateTime time;           // when the backup completed (UTC)
    qint64 size = -1;         // the backup file's size in bytes; -1 when not known
    QString sha256;           // the file's SHA-256, lower-case hexadecimal; empty when not known
    bool countsKnown = true;  // `tables` holds every table the backup wrote; false when the
                              // backup told nothing of them (then `tables` is empty)
    TableCounts tables;       // as the server reported writing them
    QStringList inactiveIndexes;  // indexes inactive in the database backed up
    bool complete = false;        // the backup completed
    QDateTime proven;             // when a trial restore proved the backup; invalid when never

    bool operator==(const BackupCounts&) const = default;
};

// A counts file that cannot be read or is not one of ours, word for word.
class EBackupCountsError : public Exception {
public:
    using Exception::Exception;
};

// The counts file that belongs to a backup file.
QString CountsFileFor(const QString& backupFile);

QByteArray FormatBackupCounts(const BackupCounts& counts);

// Reads the file's text strictly; raises EBackupCountsError naming the line and what is wrong.
BackupCounts ParseBackupCounts(const QByteArray& text);

// Nothing when the file does not exist; raises EBackupCountsError (with the path) when it cannot
// be read, is not a regular file (a link, a FIFO, a device: never followed, never waited on) or
// is malformed.
std::optional<BackupCounts> ReadBackupCounts(const QString& path);

// Writes the file under a temporary name beside it and renames it into place, so a reader never
// meets half a file; raises EBackupCountsError and leaves any earlier file as it was on failure,
// or when the counts are complete without a size (which no reader would take).
void WriteBackupCounts(const QString& path, const BackupCounts& counts);

// How the records found in a restored database differ from the counts expected (the backup's own,
// or the ones the restore reported): one line per table that differs, in the expected order, then
// the tables found that hold records and were not expected. Empty when they agree. Tables with
// no records on either side never differ (temporary tables, views).
QStringList CountDifferences(const TableCounts& expected, const TableCounts& found);

// Follows the server's verbose lines of a backup ("writing data for table X", "N records
// written") or of a restore ("restoring data for table X", "N records restored"): the table
// being processed, and each table's record count as the server last reported it. Lines the
// server could not word (see ServerLines.h) still count the tables, but carry no names or counts.
class TableProgressReader {
public:
    void Feed(const QString& line);

    // Every table whose data the server began, with its last reported count; only the tables
    // whose lines were worded, so all of them only when CountsKnown().
    const TableCounts& Tables() const { return tables_; }
    // Whether the lines named every table and counted its records: false once a table's line or
    // a count came unworded, and then Tables() is no record of what the server wrote.
    bool CountsKnown() const { return countsKnown_; }
    // The table whose data is being processed; empty between tables, or when its name is lost.
    const QString& CurrentTable() const { return current_; }
    // Tables whose data the server has finished.
    int TablesDone() const { return begun_ - (inTable_ ? 1 : 0); }
    // Records processed so far, all tables together, as far as the lines tell.
    qint64 Records() const { return records_; }
    // The server's last line without its tool prefix, when it was not a record count.
    const QString& LastStep() const { return lastStep_; }
    // Tables a backup listed ("writing table X") before writing any data: all it will write.
    int TablesAnnounced() const { return announced_; }

private:
    TableCounts tables_;
    bool countsKnown_ = true;
    int begun_ = 0;
    bool inTable_ = false;
    QString current_;
    qint64 records_ = 0;
    QString lastStep_;
    int announced_ = 0;
};

// The server's line without the "gbak:" prefix (or its unworded form) and the blanks around it.
QString ServerLineText(const QString& line);
