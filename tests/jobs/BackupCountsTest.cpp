// The record-count file beside a backup: written and read back word for word, read strictly, and
// the per-table counts taken from the server's own verbose lines.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "jobs/BackupCounts.h"
#include "support/Fifo.h"
#include "support/Printers.h"

namespace {

QDateTime Utc(const char* text) {
    return QDateTime::fromString(QLatin1String(text), Qt::ISODate);
}

BackupCounts Complete() {
    BackupCounts c;
    c.backupName = QStringLiteral("Quorvex_2026_12_01.gbk");
    c.database = QStringLiteral("/var/lib/firebird/3.0/data/quorvex.fdb");
    c.time = Utc("2026-12-01T02:00:07Z");
    c.size = 1384960;
    c.tables = {{QStringLiteral("ITEMS"), 45000}, {QStringLiteral("EMPTY TABLE"), 0}};
    c.inactiveIndexes = {QStringLiteral("IX_OLD")};
    c.complete = true;
    c.proven = Utc("2026-12-01T02:01:03Z");
    return c;
}

const char* const CompleteText =
    "quorvex-backup-counts 1\n"
    "backup Quorvex_2026_12_01.gbk\n"
    "database /var/lib/firebird/3.0/data/quorvex.fdb\n"
    "time 2026-12-01T02:00:07Z\n"
    "size 1384960\n"
    "table 45000 ITEMS\n"
    "table 0 EMPTY TABLE\n"
    "index-inactive IX_OLD\n"
    "complete\n"
    "proven 2026-12-01T02:01:03Z\n";

QString ParseError(const QByteArray& text) {
    try {
        ParseBackupCounts(text);
    } catch (const EBackupCountsError& e) {
        return e.Message();
    }
    return {};
}

}  // namespace

TEST(BackupCountsFile, WrittenAsDocumented) {
    EXPECT_EQ(FormatBackupCounts(Complete()), QByteArray(CompleteText));
    EXPECT_EQ(ParseBackupCounts(CompleteText), Complete());
    EXPECT_EQ(CountsFileFor(QStringLiteral("/b/Quorvex_2026_12_01.gbk")),
              QStringLiteral("/b/Quorvex_2026_12_01.gbk.counts"));
}

TEST(BackupCountsFile, ReadsBackWhatItWrote) {
    BackupCounts bare;
    bare.backupName = QStringLiteral("x.gbk");
    bare.time = Utc("2026-01-02T03:04:05Z");

    BackupCounts odd = Complete();
    odd.backupName = QStringLiteral("cópia de\\segurança\n.gbk");
    odd.database = QStringLiteral("srv:C:\\DADOS\\BASE.GDB");
    odd.tables = {{QStringLiteral("Ação"), 2},
                  {QStringLiteral("  leading blanks"), 1},
                  {QStringLiteral("tab\there"), 9},
                  {QStringLiteral("back\\slash\\n"), 123456789012345}};
    odd.inactiveIndexes = {QStringLiteral("IX A"), QStringLiteral("IX\rB")};

    BackupCounts completeNotProven = Complete();
    completeNotProven.proven = QDateTime();

    BackupCounts incomplete = Complete();
    incomplete.complete = false;
    incomplete.proven = QDateTime();
    incomplete.size = -1;

    // A streamed backup's: its file's hash, and no per-table counts.
    BackupCounts streamed = completeNotProven;
    streamed.sha256 =
        QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    streamed.tables.clear();
    streamed.countsKnown = false;

    for (const BackupCounts& counts : {bare, odd, completeNotProven, incomplete, streamed}) {
        const QByteArray text = FormatBackupCounts(counts);
        EXPECT_EQ(ParseBackupCounts(text), counts) << text.constData();
        // One item a line, whatever the names hold.
        EXPECT_EQ(text.count('\n'), 4 + (counts.size >= 0) + !counts.sha256.isEmpty() +
                                        !counts.countsKnown + counts.tables.size() +
                                        counts.inactiveIndexes.size() + counts.complete +
                                        counts.proven.isValid());
    }
}

TEST(BackupCountsFile, ACutFileNeverReadsAsComplete) {
    // However a write was cut short, what is left is refused or lacks the complete mark.
    const QByteArray text(CompleteText);
    // markEnd is the offset just past the newline of "complete\n", 9 bytes from the mark's start.
    // Every prefix shorter than that ends before the mark is whole, so it must either throw or
    // parse without complete set. Longer prefixes may legitimately read as complete.
    const qsizetype markEnd = text.indexOf("complete\n") + 9;
    // Length 0 is included and meets the refusal for an empty text. A length that stops inside a
    // line meets the refusal for text that ends mid-line.
    for (qsizetype length = 0; length < markEnd; ++length) {
        try {
            // A thrown EBackupCountsError counts as a pass. Only a parse that succeeds with
            // complete set fails the test.
            EXPECT_FALSE(ParseBackupCounts(text.left(length)).complete) << length;
        } catch (const EBackupCountsError&) {
        }
    }
}

TEST(BackupCountsFile, MalformedFilesAreRefusedWithTheirReason) {
    // The reason is only a piece of the expected message, matched with contains(). So a case may
    // leave out the "linha N: " prefix or the quoted tail.
    struct Case {
        QByteArray text;
        const char* reason;
    };
    const QByteArray head = "quorvex-backup-counts 1\n";
    const QByteArray base = head +
                            "backup b.gbk\n"
                            "database d.fdb\n"
                            "time 2026-12-01T02:00:07Z\n";
    // The cases cover empty and unterminated text, a foreign header and an unknown version, and
    // table lines with bad counts, empty names, duplicates and bad escapes. They also cover
    // unknown or repeated items, items out of order around the complete mark, non-UTC times,
    // missing required lines, carriage returns, invalid UTF-8, sha256 values that are not 64
    // lowercase hex digits, and "counts" misuse.
    const Case cases[] = {
        {"", "vazio"},
        {"quorvex-backup-counts 1", "no meio de uma linha"},
        {"some other file\n", "linha 1: não é um arquivo de contagens deste programa"},
        {"quorvex-backup-counts 2\nbackup b\n", "linha 1: a versão de formato '2'"},
        {base + "table 12\n", "linha 5: uma linha table precisa de uma contagem e um nome"},
        {base + "table -3 T\n",
         "linha 5: a contagem de registros não é um número de 0 ou mais: '-3'"},
        {base + "table 1e3 T\n", "a contagem de registros não é um número"},
        {base + "table 99999999999999999999 T\n", "a contagem de registros não é um número"},
        {base + "table 1 \n", "linha 5: uma tabela sem nome"},
        {base + "table 1 T\ntable 2 T\n", "linha 6: a tabela 'T' aparece duas vezes"},
        {base + "table 1 a\\qb\n", "linha 5: escape desconhecido \\q"},
        {base + "table 1 ab\\\n", "barra invertida solta"},
        {base + "size big\n", "o tamanho não é um número"},
        {base + "colour blue\n", "linha 5: item desconhecido 'colour'"},
        {base + "complete\ntable 1 T\n", "linha 6: 'table' depois da marca complete"},
        {base + "complete yes\n", "a marca complete não leva valor"},
        {base + "proven 2026-12-01T02:00:07Z\n", "linha 5: 'proven' antes da marca complete"},
        {base + "complete\nproven 2026-12-01T02:00:07Z\nproven 2026-12-01T02:00:07Z\n",
         "'proven' aparece duas vezes"},
        {base + "time 2026-12-01T02:00:07Z\n", "linha 5: 'time' aparece duas vezes"},
        {head + "backup b.gbk\ndatabase d\ntime yesterday\n", "linha 4: não é uma hora UTC"},
        {head + "backup b.gbk\ndatabase d\ntime 2026-12-01T02:00:07+01:00\n", "não é uma hora UTC"},
        {head + "backup b.gbk\ndatabase d\ntime 2026-12-01 02:00:07\n", "não é uma hora UTC"},
        {head + "backup \ndatabase d\ntime 2026-12-01T02:00:07Z\n",
         "falta o nome do arquivo de backup"},
        {head + "backup b.gbk\ntime 2026-12-01T02:00:07Z\n", "o banco de dados ou a hora"},
        {head + "backup b.gbk\r\ndatabase d\r\n", "linha 2: retorno de carro"},
        // The size ties the counts to the very file: without it a complete mark proves nothing.
        {base + "table 1 T\ncomplete\n",
         "falta a linha size: sem o tamanho do backup, a marca complete não vale como prova"},
        {head + "backup b\xff.gbk\n", "não é texto UTF-8"},
        {base + "sha256 abc\n", "linha 5: o SHA-256 não tem 64 dígitos hexadecimais"},
        {base + "sha256 " + QByteArray(64, 'A') + "\n", "o SHA-256 não tem 64 dígitos"},
        {base + "sha256 " + QByteArray(64, 'a') + "\nsha256 " + QByteArray(64, 'a') + "\n",
         "linha 6: 'sha256' aparece duas vezes"},
        {base + "counts maybe\n", "'counts' só vale como 'counts unknown'"},
        {base + "table 1 T\ncounts unknown\n", "'counts' só vale como 'counts unknown'"},
        {base + "counts unknown\ntable 1 T\n",
         "linha 6: uma linha table depois de 'counts unknown'"},
    };
    // An accepted text gives an empty error string, and every reason here is non-empty. So a text
    // that parses fails its case.
    for (const Case& c : cases) {
        const QString error = ParseError(c.text);
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason)))
            << c.text.constData() << "\n -> '" << error.toStdString() << "'";
    }
}

TEST(BackupCountsFile, ReadAndWriteOnDisk) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.gbk.counts"));
    // A missing file reads as nullopt rather than throwing, which keeps "no counts file" apart
    // from "a counts file that cannot be read".
    EXPECT_EQ(ReadBackupCounts(path), std::nullopt);

    WriteBackupCounts(path, Complete());
    EXPECT_EQ(ReadBackupCounts(path), Complete());
    BackupCounts changed = Complete();
    changed.tables.append({QStringLiteral("MORE"), 7});
    // Writing over an existing counts file replaces its whole content; the read-back must equal
    // the changed record, not the earlier one.
    WriteBackupCounts(path, changed);
    EXPECT_EQ(ReadBackupCounts(path), changed);
    // Only the file itself is left: nothing temporary beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("a.gbk.counts")});

    QFile file(path);
    // The file is written directly, bypassing WriteBackupCounts, to give the reader a file that
    // stops after the backup line.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("quorvex-backup-counts 1\nbackup a.gbk\n");
    file.close();
    try {
        ReadBackupCounts(path);
        ADD_FAILURE() << "a file without database and time was read";
    } catch (const EBackupCountsError& e) {
        // A read error carries the file's path and ": " in front of the parser's reason.
        EXPECT_TRUE(e.Message().startsWith(path + QStringLiteral(": "))) << e.what();
    }

    const QString nowhere = dir.filePath(QStringLiteral("no/such/folder/a.gbk.counts"));
    // Writing into a folder that does not exist throws, and nothing appears under the target name.
    EXPECT_THROW(WriteBackupCounts(nowhere, Complete()), EBackupCountsError);
    EXPECT_FALSE(QFile::exists(nowhere));

    // Never a file that its reader would refuse.
    BackupCounts sizeless = Complete();
    // A record that is complete but has size -1 would be refused by the parser for its missing
    // size line. WriteBackupCounts must therefore throw before replacing kept, whose earlier
    // content must still read back whole.
    sizeless.size = -1;
    const QString kept = dir.filePath(QStringLiteral("kept.gbk.counts"));
    WriteBackupCounts(kept, Complete());
    EXPECT_THROW(WriteBackupCounts(kept, sizeless), EBackupCountsError);
    EXPECT_EQ(ReadBackupCounts(kept), Complete());
}

TEST(BackupCountsFile, OnlyARegularFileIsRead) {
    // Anything else under a counts file's name is refused at once: a FIFO never keeps a verify or
    // a rotation waiting, and a link is never followed.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString real = dir.filePath(QStringLiteral("real.counts"));
    WriteBackupCounts(real, Complete());
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"fifo", [](const QString& path) { MakeFifo(path); }, "não é um arquivo comum"},
        {"folder", [](const QString& path) { QDir().mkdir(path); }, "não é um arquivo comum"},
        {"link",
         [&](const QString& path) {
             // The link points at a valid counts file, so a reader that followed links would
             // succeed; the reader must refuse it anyway.
             ASSERT_EQ(
                 symlink(QFile::encodeName(real).constData(), QFile::encodeName(path).constData()),
                 0);
         },
         "é um link simbólico, não um arquivo de contagens"},
        {"dangling link",
         [&](const QString& path) {
             // A dangling link must be reported as a link. If it were treated as a missing file,
             // it would read as nullopt.
             ASSERT_EQ(symlink("/no/such/file", QFile::encodeName(path).constData()), 0);
         },
         "é um link simbólico, não um arquivo de contagens"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name) + QStringLiteral(".counts"));
        c.make(path);
        QString error;
        // Opening a FIFO for reading blocks until a writer opens it, so the type check has to come
        // before any open for the read to return at once.
        ExpectNoWait(path, [&] {
            try {
                ReadBackupCounts(path);
            } catch (const EBackupCountsError& e) {
                error = e.Message();
            }
        });
        // The whole message is compared exactly: the path, ": " and the reason, with nothing
        // after.
        EXPECT_EQ(error, path + QStringLiteral(": ") + QString::fromUtf8(c.reason));
    }
}

// The server's own lines (Firebird 3.0), as the service manager sends them: a prefix, the blank
// that ends each restore line, counts every 10000 records and the total, the same figure twice
// for a table of exactly 10000 records, and no data line at all for an empty table in a restore.
TEST(TableProgressReader, FollowsTheServersBackupLines) {
    // Every line has the "gbak:" prefix and a trailing blank. Record counts follow only "writing
    // data for table" lines, and each count is the table's running total.
    const char* const lines[] = {
        "gbak:writing tables ",
        "gbak:    writing table ITEMS ",
        "gbak:    writing view V_ITEMS ",
        "gbak:writing packages ",
        "gbak:    writing data for table EMPTY_T ",
        "gbak:0 records written ",
        "gbak:    writing data for table Mixed Case ",
        "gbak:1 records written ",
        "gbak:    writing index RDB$PRIMARY1 ",
        "gbak:    writing data for table TENK ",
        "gbak:10000 records written ",
        "gbak:10000 records written ",
        "gbak:    writing data for table ITEMS ",
        "gbak:10000 records written ",
        "gbak:20000 records written ",
        "gbak:25001 records written ",
        "gbak:writing triggers ",
        "gbak:writing table constraints ",
        "gbak:closing file, committing, and finishing. 1384960 bytes written ",
    };
    TableProgressReader reader;
    // Each step gives what the reader reports once the first afterLine lines have been fed.
    struct Step {
        int afterLine;
        const char* current;
        int done;
        qint64 records;
    };
    const Step steps[] = {{4, "", 0, 0},           {5, "EMPTY_T", 0, 0},   {7, "Mixed Case", 1, 0},
                          {9, "", 2, 1},           {11, "TENK", 2, 10001}, {14, "ITEMS", 3, 20001},
                          {15, "ITEMS", 3, 30001}, {17, "", 4, 35002},     {18, "", 4, 35002}};
    int fed = 0;
    for (const Step& step : steps) {
        for (; fed < step.afterLine; ++fed) {
            reader.Feed(QLatin1String(lines[fed]));
        }
        EXPECT_EQ(reader.CurrentTable(), QLatin1String(step.current)) << step.afterLine;
        EXPECT_EQ(reader.TablesDone(), step.done) << step.afterLine;
        EXPECT_EQ(reader.Records(), step.records) << step.afterLine;
    }
    EXPECT_EQ(reader.LastStep(), QStringLiteral("writing table constraints"));
    // Only the "writing table ITEMS" line is counted. The view line and the "writing data for
    // table" lines are not.
    EXPECT_EQ(reader.TablesAnnounced(), 1);
    const TableCounts expected = {{QStringLiteral("EMPTY_T"), 0},
                                  {QStringLiteral("Mixed Case"), 1},
                                  {QStringLiteral("TENK"), 10000},
                                  {QStringLiteral("ITEMS"), 25001}};
    // Tables follow the order their data was written. TENK holds 10000 once, though the figure
    // came twice, and EMPTY_T is kept with 0.
    EXPECT_EQ(reader.Tables(), expected);
}

TEST(TableProgressReader, FollowsTheServersRestoreLines) {
    const char* const lines[] = {
        "gbak:restoring table Ação ",
        "gbak:    table V1 is a view ",
        "gbak:restoring data for table Ação ",
        "gbak:   2 records restored ",
        "gbak:    restoring index IX_NAME ",
        "gbak:restoring data for table TENK ",
        "gbak:   10000 records restored ",
        "gbak:   10000 records restored ",
        "gbak:creating indexes ",
        "gbak:    activating and creating deferred index IX_NAME ",
        "gbak:   3 records restored ",
    };
    TableProgressReader reader;
    for (const char* line : lines) {
        reader.Feed(QString::fromUtf8(line));
    }
    // Neither the view V1 nor the metadata line "restoring table Ação" makes an entry. Only the
    // "restoring data for table" lines do.
    const TableCounts expected = {{QStringLiteral("Ação"), 2}, {QStringLiteral("TENK"), 10000}};
    EXPECT_EQ(reader.Tables(), expected);
    // A count outside any table's data belongs to none.
    EXPECT_EQ(reader.Records(), 10002);
    EXPECT_EQ(reader.TablesDone(), 2);
    EXPECT_EQ(reader.LastStep(), QStringLiteral("activating and creating deferred index IX_NAME"));
}

TEST(CountDifferences, NamesEveryTableThatDiffers) {
    const TableCounts expected = {{QStringLiteral("ITEMS"), 45000},
                                  {QStringLiteral("EMPTY"), 0},
                                  {QStringLiteral("Ação"), 2}};
    struct Case {
        TableCounts found;
        QStringList differences;
    };
    // The cases are: an exact match; a different order plus an extra table with 0 records; a count
    // that is too low; a count that is too high with EMPTY missing, which is not reported because
    // 0 records were expected; an extra table that has records; and nothing found at all.
    const Case cases[] = {
        {expected, {}},
        // Order does not matter, and an empty table found besides is no lost data.
        {{{QStringLiteral("Ação"), 2},
          {QStringLiteral("V_ITEMS"), 0},
          {QStringLiteral("EMPTY"), 0},
          {QStringLiteral("ITEMS"), 45000}},
         {}},
        {{{QStringLiteral("ITEMS"), 44999},
          {QStringLiteral("EMPTY"), 0},
          {QStringLiteral("Ação"), 2}},
         {QStringLiteral("ITEMS: 45000 registros esperados, 44999 encontrados")}},
        {{{QStringLiteral("ITEMS"), 45000}, {QStringLiteral("Ação"), 3}},
         {QStringLiteral("Ação: 2 registros esperados, 3 encontrados")}},
        {{{QStringLiteral("ITEMS"), 45000},
          {QStringLiteral("EMPTY"), 0},
          {QStringLiteral("Ação"), 2},
          {QStringLiteral("EXTRA"), 5}},
         {QStringLiteral("EXTRA: 5 registros encontrados, nenhum esperado")}},
        {{},
         {QStringLiteral("ITEMS: 45000 registros esperados, a tabela não existe"),
          QStringLiteral("Ação: 2 registros esperados, a tabela não existe")}},
    };
    for (const Case& c : cases) {
        // The lists are compared in order, so the last case also fixes the order: ITEMS before
        // Ação, as in expected, with EMPTY left out.
        EXPECT_EQ(CountDifferences(expected, c.found), c.differences);
    }
}
