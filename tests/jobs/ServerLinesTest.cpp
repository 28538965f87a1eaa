// The server's lines are recognised by their message, worded or not. The files in lines/ are the
// real output of one backup and three restores by the local Firebird 3.0 server through its
// service manager, once as usual ("worded") and once with its message file moved away
// ("unworded"): a complete backup, a complete restore, a restore whose unique index no longer
// fits the smaller page size (the server finishes, then leaves the database offline), and a
// restore from a backup file cut short (its output simply stops).
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include "jobs/BackupCounts.h"
#include "jobs/SafeRestore.h"
#include "jobs/ServerLines.h"

namespace {

// The path that every unworded capture names as its missing message file; it builds the expected
// unworded lines and lets a quoted line be checked for how often it names the file.
const QString MessageFile = QStringLiteral("/usr/lib/x86_64-linux-gnu/firebird/3.0/firebird.msg");

// A line as the server sends it without its message file.
QString Unworded(int message, const QString& rest = QString()) {
    // An unworded line carries two placeholders. The first, for message 169, stands where a worded
    // line has its "gbak:" prefix; the second carries the message's own number. For example,
    // Unworded(176) gives the 12:169 placeholder, then the 12:176 placeholder, then `rest`.
    const QString piece = QStringLiteral("can't format message 12:%1 -- message file %2 not found");
    return piece.arg(169).arg(MessageFile) + piece.arg(message).arg(MessageFile) + rest;
}

// The server's lines in one captured file, in order. Splitting after the final newline leaves one
// empty element, which is dropped so that last() is the server's last line. If the file is
// missing, the test fails through the EXPECT, and the list comes back empty: the lone empty
// element is dropped too.
QStringList Captured(const char* name) {
    QFile file(QStringLiteral(SERVER_LINES_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Works with any watcher that can be default-built and has Feed(QString). It feeds every captured
// line in order and hands back the watcher with what it gathered.
template <typename Watch>
Watch Fed(const char* name) {
    Watch watch;
    for (const QString& line : Captured(name)) {
        watch.Feed(line);
    }
    return watch;
}

}  // namespace

// Each case gives the message number (0 when the line matches none of gbak's), whether the line is
// unworded, the argument, and the text. An empty expected text leaves the text unchecked.
TEST(ServerLines, KnownByTheirMessageWordedOrNot) {
    struct Case {
        QString line;
        int message;
        bool unworded;
        QString argument;
        QString text;
    };
    using namespace GbakMessage;
    const QString error256 =
        QStringLiteral("can't format message 12:256 -- message file %1 not found").arg(MessageFile);
    // Indentation after "gbak:" and trailing spaces do not reach the argument or the text: "gbak:
    // writing table Empty One" gives "Empty One" and "writing table Empty One". Unworded lines
    // have no argument, except an error, whose server text follows its placeholder.
    const Case cases[] = {
        {QStringLiteral("gbak:closing file, committing, and finishing. 764928 bytes written"),
         ClosingWithBytes, false, QStringLiteral("764928"),
         QStringLiteral("closing file, committing, and finishing. 764928 bytes written")},
        {Unworded(176),
         ClosingWithBytes,
         true,
         {},
         QStringLiteral("can't format message 12:176 -- message file %1 not found")
             .arg(MessageFile)},
        {QStringLiteral("gbak:creating file /b/Cópia.gbk"), CreatingFile, false,
         QStringLiteral("/b/Cópia.gbk"), QStringLiteral("creating file /b/Cópia.gbk")},
        {Unworded(75), CreatingFile, true, {}, {}},
        {QStringLiteral("gbak:    writing table Empty One"), WritingTable, false,
         QStringLiteral("Empty One"), QStringLiteral("writing table Empty One")},
        {QStringLiteral("gbak:writing table constraints"),
         0,
         false,
         {},
         QStringLiteral("writing table constraints")},
        {QStringLiteral("gbak:    writing data for table ITEMS"),
         WritingData,
         false,
         QStringLiteral("ITEMS"),
         {}},
        {Unworded(142), WritingData, true, {}, {}},
        {QStringLiteral("gbak:0 records written"), RecordsWritten, false, QStringLiteral("0"), {}},
        {QStringLiteral("gbak:restoring data for table PYXIS$FORMS "),
         RestoringData,
         false,
         QStringLiteral("PYXIS$FORMS"),
         {}},
        {QStringLiteral("gbak:   10000 records restored "), RecordsRestored, false,
         QStringLiteral("10000"), QStringLiteral("10000 records restored")},
        {Unworded(107, QStringLiteral(" ")), RecordsRestored, true, {}, {}},
        {QStringLiteral("gbak:created database /d/r.fdb, page_size 8192 bytes "),
         CreatedDatabase,
         false,
         QStringLiteral("/d/r.fdb"),
         {}},
        {QStringLiteral("gbak:    activating and creating deferred index IX_NAME "),
         ActivatingIndex,
         false,
         QStringLiteral("IX_NAME"),
         {}},
        {QStringLiteral("gbak:cannot commit index WIDE_UX "),
         CannotCommitIndex,
         false,
         QStringLiteral("WIDE_UX"),
         {}},
        {QStringLiteral("gbak: ERROR:unsuccessful metadata update "), Error, false,
         QStringLiteral("unsuccessful metadata update"),
         QStringLiteral("ERROR:unsuccessful metadata update")},
        // Only the error's prefix goes unworded: the server's error text follows it.
        {error256 + QStringLiteral("unsuccessful metadata update "), Error, true,
         QStringLiteral("unsuccessful metadata update"),
         QStringLiteral("ERROR:unsuccessful metadata update")},
        {QStringLiteral("gbak:finishing, closing, and going home "), Finished, false, {}, {}},
        {Unworded(88, QStringLiteral(" ")), Finished, true, {}, {}},
        {QStringLiteral("gbak:Database is not online due to failure to activate one or more "
                        "indices. "),
         NotOnline,
         false,
         {},
         {}},
        {QStringLiteral("gbak:Run gfix -online to bring database online without active "
                        "indices. "),
         RunGfixOnline,
         false,
         {},
         {}},
        {Unworded(247), RunGfixOnline, true, {}, {}},
        // A message file of another version: worded prefix, message not found.
        {QStringLiteral("gbak:can't format message 12:88 -- message text not found"),
         Finished,
         true,
         {},
         QStringLiteral("can't format message 12:88 -- message text not found")},
        // Only gbak's own numbers count.
        {QStringLiteral("can't format message 0:88 -- message system code -3"), 0, true, {}, {}},
        {QStringLiteral("gbak:writing domains"), 0, false, {}, QStringLiteral("writing domains")},
        {QStringLiteral("gbak:    writing data for table Empty One extra words"),
         WritingData,
         false,
         QStringLiteral("Empty One extra words"),
         {}},
        {QStringLiteral(" "), 0, false, {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const ServerLine read = ReadServerLine(c.line);
        EXPECT_EQ(read.message, c.message);
        EXPECT_EQ(read.unworded, c.unworded);
        EXPECT_EQ(read.argument, c.argument);
        // A case with no expected text still checks below that ServerLineText agrees with
        // ReadServerLine.
        if (!c.text.isEmpty()) {
            EXPECT_EQ(read.text, c.text);
        }
        EXPECT_EQ(ServerLineText(c.line), read.text);
        // A message quotes a worded line whole, and an unworded one without its repeated prefix.
        EXPECT_EQ(read.quoted, c.unworded ? read.text : c.line.trimmed());
    }
}

// The worded backup names ITEMS with 25000 records and Empty One with 0, so Records is their sum,
// 25000.
TEST(ServerLines, ABackupsTablesAreCountedOnlyFromWordedLines) {
    const auto worded = Fed<TableProgressReader>("backup.worded.txt");
    const TableCounts expected = {{QStringLiteral("Empty One"), 0},
                                  {QStringLiteral("ITEMS"), 25000}};
    EXPECT_TRUE(worded.CountsKnown());
    EXPECT_EQ(worded.Tables(), expected);
    EXPECT_EQ(worded.Records(), 25000);

    const auto unworded = Fed<TableProgressReader>("backup.unworded.txt");
    // Without words the record counts are lost, so CountsKnown is false and no table is named.
    EXPECT_FALSE(unworded.CountsKnown());
    EXPECT_TRUE(unworded.Tables().isEmpty());
    // What the lines tell without words: the tables announced and done.
    for (const TableProgressReader* reader : {&worded, &unworded}) {
        // Both captures announce and finish the same two tables: these counts come from the
        // message numbers alone.
        EXPECT_EQ(reader->TablesAnnounced(), 2);
        EXPECT_EQ(reader->TablesDone(), 2);
        // Once the last table is done, no table is current.
        EXPECT_TRUE(reader->CurrentTable().isEmpty());
    }
    // The backup's last line is the closing one. Worded, its argument is the byte count, 764928.
    // Unworded, it is still known as ClosingWithBytes, but without an argument.
    EXPECT_EQ(ReadServerLine(Captured("backup.worded.txt").last()).argument,
              QStringLiteral("764928"));
    EXPECT_EQ(ReadServerLine(Captured("backup.unworded.txt").last()).message,
              GbakMessage::ClosingWithBytes);
}

TEST(ServerLines, ARestoresTablesAreCountedOnlyFromWordedLines) {
    const auto worded = Fed<TableProgressReader>("restore.worded.txt");
    EXPECT_TRUE(worded.CountsKnown());
    // The restore's only table is ITEMS, with 25000 records.
    EXPECT_EQ(worded.Tables(), (TableCounts{{QStringLiteral("ITEMS"), 25000}}));
    const auto unworded = Fed<TableProgressReader>("restore.unworded.txt");
    EXPECT_FALSE(unworded.CountsKnown());
    // The unworded restore still shows one table done, though its records are not counted.
    EXPECT_EQ(unworded.TablesDone(), 1);
}

// Each captured restore is judged on both of its captures. Whether it completed, the failures and
// the database's creation must agree. The lists of indexes come only from worded lines.
TEST(ServerLines, RestoreVerdictsAreTheSameWordedOrNot) {
    struct Case {
        const char* name;
        bool completed;
        int failures;
        QStringList activated;    // worded only
        QStringList uncommitted;  // worded only
        QString lastWorded;
    };
    // In restore-index-fails, Completed is true, yet five failures are still reported. The verdict
    // therefore takes both into account.
    const Case cases[] = {
        {"restore",
         true,
         0,
         {QStringLiteral("RDB$PRIMARY1"), QStringLiteral("IX_NAME")},
         {},
         QStringLiteral("gbak:adjusting the ONLINE and FORCED WRITES flags")},
        // The closing line comes before the failure: the failures decide.
        {"restore-index-fails",
         true,
         5,
         {QStringLiteral("RDB$PRIMARY2"), QStringLiteral("WIDE_UX"),
          QStringLiteral("RDB$PRIMARY1")},
         {QStringLiteral("WIDE_UX")},
         QStringLiteral("gbak:Run gfix -online to bring database online without active "
                        "indices.")},
        // The output stops without a word.
        {"restore-cut", false, 0, {}, {}, QStringLiteral("gbak:   10000 records restored")},
    };
    for (const Case& c : cases) {
        for (const bool worded : {true, false}) {
            const QString file = QLatin1String(c.name) + (worded ? QStringLiteral(".worded.txt")
                                                                 : QStringLiteral(".unworded.txt"));
            SCOPED_TRACE(file.toStdString());
            // The temporary QByteArray lives until the end of this full statement. So does the
            // pointer Fed reads from it.
            const auto watch = Fed<RestoreWatch>(file.toUtf8().constData());
            EXPECT_EQ(watch.Completed(), c.completed);
            EXPECT_TRUE(watch.CreatedDatabase());
            EXPECT_EQ(watch.Failures().size(), c.failures)
                << watch.Failures().join(QLatin1Char('|')).toStdString();
            // The unworded captures name no index, so both lists are empty for them.
            EXPECT_EQ(watch.ActivatedIndexes(), worded ? c.activated : QStringList());
            EXPECT_EQ(watch.UncommittedIndexes(), worded ? c.uncommitted : QStringList());
            if (worded) {
                EXPECT_EQ(watch.LastLine(), c.lastWorded);
            } else {
                // Quoted without the prefix that repeats the missing file's name.
                EXPECT_TRUE(watch.LastLine().startsWith(QStringLiteral("can't format message 12:")))
                    << watch.LastLine().toStdString();
                // The raw unworded line names the message file twice, once in the prefix's
                // placeholder and once in the message's. The quoted last line drops the prefix, so
                // it names the file once.
                EXPECT_EQ(watch.LastLine().count(MessageFile), 1);
            }
        }
    }
    const auto failing = Fed<RestoreWatch>("restore-index-fails.unworded.txt");
    // The error's text survives without words. The second failure reads the same as in the
    // error256 case above: "ERROR:" followed by the server's text.
    EXPECT_EQ(failing.Failures().at(1), QStringLiteral("ERROR:unsuccessful metadata update"));
}
