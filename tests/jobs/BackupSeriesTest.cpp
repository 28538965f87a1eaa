// Dated backup names, the series they form, and which backups a rotation deletes: only complete
// backups of ours beyond the newest few, never anything else.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "jobs/BackupSeries.h"
#include "support/Fifo.h"
#include "support/Printers.h"

namespace {

// The database path every backup made by Ours records; PlanRotation gets the same path, so a
// counts file naming another database is set aside, as otherDatabase is below.
const QString Db = QStringLiteral("/data/quorvex.fdb");

// With a trailing Z the parsed time is in UTC, so every time here compares with Now on one scale;
// malformed text would give an invalid QDateTime.
QDateTime Utc(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODate);
}

// Later than every backup of the tests below but those meant to be dated in the future.
const QDateTime Now = Utc(QStringLiteral("2026-12-10T00:00:00Z"));

// A complete backup of Db named `name`, made at `time`.
FolderFile Ours(const QString& name, const char* time, qint64 size = 100) {
    // The counts mark the file complete, name the file itself and record the same size as the
    // FolderFile entry, so by default nothing sets the file aside; the tests below change one
    // field at a time to make strangers.
    BackupCounts c;
    c.backupName = name;
    c.database = Db;
    c.time = Utc(QLatin1String(time));
    c.size = size;
    c.complete = true;
    // Fields run name, size on disk, parsed counts and read error; the error stays empty here,
    // while a file without usable counts passes std::nullopt, with an error text when the counts
    // file could not be read.
    return FolderFile{name, size, c, {}};
}

}  // namespace

// {date} becomes yyyy_MM_dd and {time} HHmmss of the given time, so 2026-03-07 04:05:09 gives
// 2026_03_07 and 040509; a brace that does not close a placeholder stays as written, and an empty
// name stays empty.
TEST(BackupName, PlaceholdersExpand) {
    const QDateTime now(QDate(2026, 3, 7), QTime(4, 5, 9));
    const std::pair<const char*, const char*> cases[] = {
        {"/b/Quorvex_{date}.gbk", "/b/Quorvex_2026_03_07.gbk"},
        {"/b/Quorvex_{date}_{time}.gbk", "/b/Quorvex_2026_03_07_040509.gbk"},
        {"{time}{time}", "040509040509"},
        {"/b/{date}/x.gbk", "/b/2026_03_07/x.gbk"},
        {"/b/plain.gbk", "/b/plain.gbk"},
        {"/b/a{b.gbk", "/b/a{b.gbk"},
        {"/b/a}b{.gbk", "/b/a}b{.gbk"},
        {"/b/Cópias de segurança/Cópia_{date}.gbk", "/b/Cópias de segurança/Cópia_2026_03_07.gbk"},
        {"", ""},
    };
    // Names come from UTF-8 so the accented folder case checks that text outside a placeholder
    // passes through expansion unchanged.
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(ExpandBackupName(QString::fromUtf8(name), now), QString::fromUtf8(expected))
            << name;
    }
}

// Every case puts something other than date or time between braces: another case, another word,
// nothing, a space, a digit, non-ASCII letters, a hyphen or a slash; each must throw rather than
// reach a file name.
TEST(BackupName, UnknownPlaceholdersAreRefused) {
    const QDateTime now(QDate(2026, 3, 7), QTime(4, 5, 9));
    // The name, and the placeholder the message names.
    const std::pair<const char*, const char*> cases[] = {
        {"/b/{Date}.gbk", "{Date}"}, {"/b/{data}.gbk", "{data}"}, {"/b/{}.gbk", "{}"},
        {"{date}{hour}", "{hour}"},  {"/b/{x1}.gbk", "{x1}"},     {"/b/{da te}.gbk", "{da te}"},
        {"/b/{ünï}.gbk", "{ünï}"},   {"/b/{x-y}.gbk", "{x-y}"},   {"/b/{a/b}.gbk", "{a/b}"},
    };
    for (const auto& [name, placeholder] : cases) {
        try {
            ExpandBackupName(QString::fromUtf8(name), now);
            // Reached only when nothing was thrown; the failure is recorded and the loop goes on
            // with the next case.
            ADD_FAILURE() << name << " was accepted";
        } catch (const EBackupNameError& e) {
            // The message must show the known placeholder with its format and quote the rejected
            // text, so {date}{hour} names {hour}, not the valid {date} before it.
            EXPECT_TRUE(e.Message().contains(QStringLiteral("{date} (yyyy_MM_dd)"))) << e.what();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(placeholder))) << e.what();
        }
    }
}

// Two names are of one series when they match except in the digits of runs before the extension,
// whose lengths may differ (night9 and night10); a changed or missing run, a different extension
// or its case, a suffix or other text separates them, and so do digits in the extension, as
// backup.gb1 and backup.gb2 show.
TEST(BackupSeries, NamesThatDifferOnlyInDigits) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Quorvex_2026_12_01.gbk", "Quorvex_2026_12_02.gbk", true},
        {"Quorvex_2026_12_01.gbk", "Quorvex_2025_01_31.gbk", true},
        {"Quorvex_2026_12_01_020000.gbk", "Quorvex_2026_12_02_020001.gbk", true},
        {"night9.gbk", "night10.gbk", true},
        {"Quorvex_2026_12_01.gbk", "Quorvex_2026_12_01.gbk", true},
        {"Quorvex_2026_12_01.gbk", "Other_2026_12_01.gbk", false},
        {"Quorvex_2026_12_01.gbk", "Quorvex_2026_12_01.GBK", false},
        {"Quorvex_2026_12_01.gbk", "Quorvex_2026_12_01.gbk.counts", false},
        {"Quorvex_2026_12_01.gbk", "Quorvex_2026_12_01 (copy).gbk", false},
        {"Quorvex_2026_12_01.gbk", "Quorvex_2026_12.gbk", false},
        {"Quorvex_2026_12_01.gbk", "Quorvex_2026_12_01.fbk", false},
        {"backup.gb1", "backup.gb2", false},
        {"a1b.gbk", "ab1.gbk", false},
        {"x.gbk", "x1.gbk", false},
    };
    for (const Case& c : cases) {
        // Each pair is tried both ways round, so the result must not depend on which name comes
        // first.
        EXPECT_EQ(SameSeries(QLatin1String(c.a), QLatin1String(c.b)), c.same) << c.a << " " << c.b;
        EXPECT_EQ(SameSeries(QLatin1String(c.b), QLatin1String(c.a)), c.same) << c.b << " " << c.a;
    }
}

// Six complete backups of one series and one of another; Now is later than all of them, so none of
// them counts as dated in the future.
TEST(BackupSeries, RotationKeepsTheNewestCompleteBackups) {
    const QString fresh = QStringLiteral("Q_2026_12_06.gbk");
    // The list is out of date order, so the plan must sort by recorded time rather than keep
    // folder order; Other_2026_12_01.gbk is of another series and must land in neither list.
    const QList<FolderFile> files = {
        Ours(QStringLiteral("Q_2026_12_01.gbk"), "2026-12-01T02:00:00Z"),
        Ours(QStringLiteral("Q_2026_12_03.gbk"), "2026-12-03T02:00:00Z"),
        Ours(QStringLiteral("Q_2026_12_02.gbk"), "2026-12-02T02:00:00Z"),
        Ours(QStringLiteral("Q_2026_12_05.gbk"), "2026-12-05T02:00:00Z"),
        Ours(QStringLiteral("Q_2026_12_04.gbk"), "2026-12-04T02:00:00Z"),
        Ours(fresh, "2026-12-06T02:00:00Z"),
        Ours(QStringLiteral("Other_2026_12_01.gbk"), "2026-11-01T02:00:00Z"),
    };
    struct Case {
        int keep;
        QStringList kept;
        QStringList removed;
    };
    // keep counts the new backup, so keep 3 keeps fresh and the two newest before it; kept and
    // removed lists both run newest first, and keep 0 still keeps fresh.
    const Case cases[] = {
        {3,
         {fresh, QStringLiteral("Q_2026_12_05.gbk"), QStringLiteral("Q_2026_12_04.gbk")},
         {QStringLiteral("Q_2026_12_03.gbk"), QStringLiteral("Q_2026_12_02.gbk"),
          QStringLiteral("Q_2026_12_01.gbk")}},
        {1,
         {fresh},
         {QStringLiteral("Q_2026_12_05.gbk"), QStringLiteral("Q_2026_12_04.gbk"),
          QStringLiteral("Q_2026_12_03.gbk"), QStringLiteral("Q_2026_12_02.gbk"),
          QStringLiteral("Q_2026_12_01.gbk")}},
        {6,
         {fresh, QStringLiteral("Q_2026_12_05.gbk"), QStringLiteral("Q_2026_12_04.gbk"),
          QStringLiteral("Q_2026_12_03.gbk"), QStringLiteral("Q_2026_12_02.gbk"),
          QStringLiteral("Q_2026_12_01.gbk")},
         {}},
        // Never fewer than the new one.
        {0,
         {fresh},
         {QStringLiteral("Q_2026_12_05.gbk"), QStringLiteral("Q_2026_12_04.gbk"),
          QStringLiteral("Q_2026_12_03.gbk"), QStringLiteral("Q_2026_12_02.gbk"),
          QStringLiteral("Q_2026_12_01.gbk")}},
    };
    for (const Case& c : cases) {
        // plan.keep and plan.remove are compared as ordered lists, so the newest-first order is
        // part of what is checked.
        const RotationPlan plan = PlanRotation(fresh, Db, files, c.keep, Now);
        EXPECT_EQ(plan.keep, c.kept) << c.keep;
        EXPECT_EQ(plan.remove, c.removed) << c.keep;
        // The other series' file produces no ignored entry: it is left out silently, not reported.
        EXPECT_TRUE(plan.ignored.isEmpty());
    }
}

// Each stranger fails one check; the test expects one ignored line for each, in input order,
// starting with the file name and a colon and carrying the reason.
TEST(BackupSeries, FilesThatAreNotCompleteBackupsOfOursAreNeitherCountedNorDeleted) {
    const QString fresh = QStringLiteral("Q_2026_12_09.gbk");
    // No parsed counts and no error text: the case of a backup whose counts file is absent.
    FolderFile noCounts{QStringLiteral("Q_2026_12_01.gbk"), 100, std::nullopt, {}};
    // No parsed counts but an error text: the counts file could not be read, and the expected
    // ignored line carries that text.
    FolderFile unreadable{QStringLiteral("Q_2026_12_02.gbk"), 100, std::nullopt,
                          QStringLiteral("linha 3: não é uma hora UTC")};
    FolderFile notComplete = Ours(QStringLiteral("Q_2026_12_03.gbk"), "2026-12-03T02:00:00Z");
    notComplete.counts->complete = false;
    FolderFile otherName = Ours(QStringLiteral("Q_2026_12_04.gbk"), "2026-12-04T02:00:00Z");
    // Counts that name a different backup, as when a counts file sits beside the wrong backup.
    otherName.counts->backupName = QStringLiteral("Q_2026_11_04.gbk");
    FolderFile otherDatabase = Ours(QStringLiteral("Q_2026_12_05.gbk"), "2026-12-05T02:00:00Z");
    otherDatabase.counts->database = QStringLiteral("/data/other.fdb");
    FolderFile cut = Ours(QStringLiteral("Q_2026_12_06.gbk"), "2026-12-06T02:00:00Z");
    // The file on disk (60 bytes) is shorter than the size its counts record (100), as after a
    // cut-off copy.
    cut.size = 60;
    const QList<FolderFile> strangers = {noCounts,  unreadable,    notComplete,
                                         otherName, otherDatabase, cut};

    const FolderFile good = Ours(QStringLiteral("Q_2026_12_07.gbk"), "2026-12-07T02:00:00Z");
    const FolderFile old = Ours(QStringLiteral("Q_2026_11_30.gbk"), "2026-11-30T02:00:00Z");
    QList<FolderFile> files = strangers;
    files << good << old;
    // With keep 2, fresh and good fill the quota and old is the one complete backup beyond it; the
    // six strangers are neither kept, removed nor counted toward the 2.
    const RotationPlan plan = PlanRotation(fresh, Db, files, 2, Now);
    EXPECT_EQ(plan.keep, (QStringList{fresh, good.name}));
    EXPECT_EQ(plan.remove, QStringList{old.name});
    const char* const reasons[] = {"sem arquivo de contagens",
                                   "não é uma hora UTC",
                                   "não tem a marca de completo",
                                   "é de Q_2026_11_04.gbk",
                                   "outro banco de dados, /data/other.fdb",
                                   "60 bytes, não os 100 que o backup gravou"};
    // Asserted, so the indexed loop below cannot read past plan.ignored.
    ASSERT_EQ(plan.ignored.size(), strangers.size());
    for (int i = 0; i < strangers.size(); ++i) {
        EXPECT_TRUE(plan.ignored[i].startsWith(strangers[i].name + QStringLiteral(": ")));
        EXPECT_TRUE(plan.ignored[i].contains(QString::fromUtf8(reasons[i])))
            << plan.ignored[i].toStdString();
    }
}

TEST(BackupSeries, ABackupDatedLaterThanNowIsKeptAndNeverCounted) {
    // Made while a clock ran ahead: counted, such backups would stay the newest for ever and every
    // later run would delete the real ones.
    const QDateTime now = Utc(QStringLiteral("2026-12-06T03:00:00Z"));
    const QString fresh = QStringLiteral("Q_2026_12_06.gbk");
    const FolderFile real3 = Ours(QStringLiteral("Q_2026_12_03.gbk"), "2026-12-03T02:00:00Z");
    const FolderFile real4 = Ours(QStringLiteral("Q_2026_12_04.gbk"), "2026-12-04T02:00:00Z");
    const FolderFile real5 = Ours(QStringLiteral("Q_2026_12_05.gbk"), "2026-12-05T02:00:00Z");
    const FolderFile ahead1 = Ours(QStringLiteral("Q_2027_01_01.gbk"), "2027-01-01T02:00:00Z");
    const FolderFile ahead2 = Ours(QStringLiteral("Q_2027_01_02.gbk"), "2027-01-02T02:00:00Z");
    // One second after now, so strictly later: set aside as future.
    const FolderFile justAhead = Ours(QStringLiteral("Q_2026_12_07.gbk"), "2026-12-06T03:00:01Z");
    // Exactly at now, which is not later, so it is counted and is the newest before fresh.
    const FolderFile atNow = Ours(QStringLiteral("Q_2026_12_08.gbk"), "2026-12-06T03:00:00Z");
    // An older name with a later time than the new backup's, not later than now, counts by its
    // time.
    const FolderFile late = Ours(QStringLiteral("Q_2026_12_01.gbk"), "2026-12-06T02:30:00Z");
    struct Case {
        const char* name;
        QList<FolderFile> files;
        int keep;
        QStringList kept;
        QStringList removed;
        QStringList future;
    };
    // The two 2027 backups appear only in future, never in kept or removed; in the third case
    // late, named Dec 1 but made at 02:30 on Dec 6, outranks real5 by time, so real5 is removed;
    // with only future backups nothing is counted and nothing removed.
    const Case cases[] = {
        {"two backups of next year",
         {real3, ahead1, real4, ahead2, real5},
         3,
         {fresh, real5.name, real4.name},
         {real3.name},
         {ahead1.name, ahead2.name}},
        {"a second ahead, and one at now",
         {real5, justAhead, atNow},
         2,
         {fresh, atNow.name},
         {real5.name},
         {justAhead.name}},
        {"nothing ahead",
         {real3, late, real5},
         2,
         {fresh, late.name},
         {real5.name, real3.name},
         {}},
        {"only backups ahead", {ahead1, ahead2}, 1, {fresh}, {}, {ahead1.name, ahead2.name}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RotationPlan plan = PlanRotation(fresh, Db, c.files, c.keep, now);
        EXPECT_EQ(plan.keep, c.kept);
        EXPECT_EQ(plan.remove, c.removed);
        EXPECT_TRUE(plan.ignored.isEmpty());
        // Future lines follow input order, each naming the file, its recorded time, and now in
        // UTC.
        ASSERT_EQ(plan.future.size(), c.future.size());
        for (int i = 0; i < c.future.size(); ++i) {
            EXPECT_TRUE(plan.future[i].startsWith(c.future[i] + QStringLiteral(": feito em ")))
                << plan.future[i].toStdString();
            EXPECT_TRUE(plan.future[i].contains(QStringLiteral(
                "depois de agora (2026-12-06T03:00:00Z); um relógio adiantado? Mantido, fora da "
                "contagem.")))
                << plan.future[i].toStdString();
        }
    }
}

TEST(BackupSeries, RotateSeriesDeletesOldBackupsWithTheirCountsFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each file is 100 bytes, the default size Ours records, so the counts written beside it agree
    // with the disk; withCounts false leaves a backup with no counts file.
    auto make = [&](const QString& name, const char* time, bool withCounts) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100, 'x'));
        file.close();
        if (withCounts) {
            // CountsFileFor gives the backup's path with .counts appended, as the final listing
            // shows.
            WriteBackupCounts(CountsFileFor(path), *Ours(name, time).counts);
        }
        return path;
    };
    // Five complete dated backups, Dec 1 to Dec 5, each with its counts file.
    for (int day = 1; day <= 5; ++day) {
        make(QStringLiteral("Q_2026_12_0%1.gbk").arg(day),
             QStringLiteral("2026-12-0%1T02:00:00Z").arg(day).toLatin1().constData(), true);
    }
    // Of the series by name but with no counts file, so it is never counted and survives.
    make(QStringLiteral("Q_2026_11_01.gbk"), "", false);  // not one of ours
    // A link to an old backup is neither counted nor followed.
    ASSERT_EQ(
        symlink(QFile::encodeName(dir.filePath(QStringLiteral("Q_2026_12_01.gbk"))).constData(),
                QFile::encodeName(dir.filePath(QStringLiteral("Q_2026_10_01.gbk"))).constData()),
        0);
    // Something else under a backup's name and under a counts file's: never waited on, never
    // counted, never deleted.
    MakeFifo(dir.filePath(QStringLiteral("Q_2026_09_01.gbk")));
    // An ordinary backup file whose counts path is a FIFO; opening a FIFO for reading can block
    // until a writer appears, so the rotation must reject it by its type without opening it.
    make(QStringLiteral("Q_2026_09_02.gbk"), "", false);
    MakeFifo(dir.filePath(QStringLiteral("Q_2026_09_02.gbk.counts")));
    // Dec 6 is before Now and newer than every other counted backup, so it anchors the rotation.
    const QString fresh = make(QStringLiteral("Q_2026_12_06.gbk"), "2026-12-06T02:00:00Z", true);

    RotationResult result;
    // RotateSeries runs inside ExpectNoWait with the FIFO's path, so the test checks that the
    // rotation does not wait on that counts file.
    ExpectNoWait(dir.filePath(QStringLiteral("Q_2026_09_02.gbk.counts")),
                 [&] { result = RotateSeries(fresh, Db, 3, Now); });
    EXPECT_TRUE(result.plan.ignored.join(QLatin1Char('\n'))
                    .contains(QStringLiteral("Q_2026_09_02.gbk.counts: não é um arquivo comum")))
        << result.plan.ignored.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(result.failures.isEmpty()) << result.failures.join(QLatin1Char('\n')).toStdString();
    // keep 3 with fresh on Dec 6 keeps Dec 6, 5 and 4; Dec 3, 2 and 1 go, newest first, and the
    // link to Dec 1 adds no second entry.
    EXPECT_EQ(result.removed,
              (QStringList{QStringLiteral("Q_2026_12_03.gbk"), QStringLiteral("Q_2026_12_02.gbk"),
                           QStringLiteral("Q_2026_12_01.gbk")}));
    // System lets the FIFOs appear and links are listed, so the listing proves every stranger is
    // still there and each removed backup went with its counts file.
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
        (QStringList{QStringLiteral("Q_2026_09_01.gbk"), QStringLiteral("Q_2026_09_02.gbk"),
                     QStringLiteral("Q_2026_09_02.gbk.counts"), QStringLiteral("Q_2026_10_01.gbk"),
                     QStringLiteral("Q_2026_11_01.gbk"), QStringLiteral("Q_2026_12_04.gbk"),
                     QStringLiteral("Q_2026_12_04.gbk.counts"), QStringLiteral("Q_2026_12_05.gbk"),
                     QStringLiteral("Q_2026_12_05.gbk.counts"), QStringLiteral("Q_2026_12_06.gbk"),
                     QStringLiteral("Q_2026_12_06.gbk.counts")}));
}
