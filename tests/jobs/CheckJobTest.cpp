// The check of a series of backups on this computer: the newest complete backup by its counts
// file, re-read against its recorded size and SHA-256, and young enough. A series of real files,
// plain and zstd, with their counts files, and a fixed clock.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "jobs/BackupCounts.h"
#include "jobs/BackupFileStreams.h"
#include "jobs/BackupSeries.h"
#include "jobs/CheckJob.h"
#include "support/Fakes.h"

namespace {

// ISO text with Z, read as UTC, so ages against the fixed clock come out in whole hours and
// fractions.
QDateTime Utc(const char* text) {
    return QDateTime::fromString(QLatin1String(text), Qt::ISODate);
}

// Bytes that pass as a backup: the backup tool's header, then varied text, in whole 512-byte
// blocks.
QByteArray BackupBytes(int blocks, char seed) {
    // A fixed header that the check looks for (the file filled with z below is rejected for
    // lacking it), then numbered records until at least blocks*512 bytes; truncate trims the
    // overshoot, so 40 blocks give exactly 20480 bytes.
    QByteArray bytes("\x00\x02\x04\x0a\x00\x00\x00", 7);
    for (int i = 0; bytes.size() < blocks * 512; ++i) {
        // seed shifts every record number, so backups made with different seeds hold different
        // bytes and hashes.
        bytes += "record " + QByteArray::number(i * 7919 + seed) + '\x01';
    }
    bytes.truncate(blocks * 512);
    return bytes;
}

// A backup folder: files written as a backup on this computer writes them, each with its counts
// file.
class Series {
public:
    Series() { EXPECT_TRUE(dir_.isValid()); }

    QString Path(const QString& name) const { return dir_.filePath(name); }
    QString Path(const char* name) const { return Path(QLatin1String(name)); }

    // A complete backup `name` finished at `time`; its counts file records the size, and the
    // SHA-256 when `hashed`.
    void Backup(const char* name, const char* time, bool hashed = true, bool proven = false) {
        const QString path = Path(name);
        BackupFileWriter writer(path);
        // name[17] is the last day digit of every name used here: Quorvex_2026_12_01.gbk gives '1'
        // and _02 gives '2', so the two nights differ; names need at least 18 characters.
        const QByteArray bytes = BackupBytes(40, name[17]);
        writer.Write(bytes.constData(), bytes.size());
        writer.Commit(false);
        BackupCounts counts;
        counts.backupName = QLatin1String(name);
        counts.database = QStringLiteral("/var/lib/firebird/3.0/data/quorvex.fdb");
        counts.time = Utc(time);
        // Size and hash come from the writer after Commit, so they describe the file as stored;
        // for a .zst name that is the compressed file, which TellsTheFacts expects to be under
        // 20480 bytes.
        counts.size = writer.FileBytes();
        if (hashed) {
            counts.sha256 = QString::fromLatin1(writer.FileSha256());
        }
        counts.tables = {{QStringLiteral("ITEMS"), 45}};
        counts.complete = true;
        if (proven) {
            // Proven one minute after the backup: 02:00 gives 02:01, as TellsTheFacts expects.
            counts.proven = counts.time.addSecs(60);
        }
        WriteBackupCounts(CountsFileFor(path), counts);
    }

    // Rewrites the backup in place and leaves its counts file as it was, so recorded size and hash
    // can disagree with the disk; resize(0) first lets a shorter result, as after chop, truncate
    // the file.
    void Edit(const char* name, const std::function<void(QByteArray&)>& change) const {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        change(bytes);
        file.resize(0);
        file.seek(0);
        file.write(bytes);
    }

    // Dereferences the read counts unchecked, so it is meant only for backups made by Backup.
    void EditCounts(const char* name, const std::function<void(BackupCounts&)>& change) const {
        const QString counts = CountsFileFor(Path(name));
        BackupCounts read = *ReadBackupCounts(counts);
        change(read);
        WriteBackupCounts(counts, read);
    }

private:
    QTemporaryDir dir_;
};

// Last night's backups, plain and zstd, checked three hours after the later one (3.2 h).
const FixedClock Morning(Utc("2026-12-02T05:12:00Z"));

// Two nights of a plain and of a zstd series, and a newer file of another series.
void TwoNights(Series& s) {
    // Plain backups are proven and zstd ones are not; Otherdb is the latest by time but of another
    // series, so it must never be picked.
    s.Backup("Quorvex_2026_12_01.gbk", "2026-12-01T02:00:00Z", true, true);
    s.Backup("Quorvex_2026_12_02.gbk", "2026-12-02T02:00:00Z", true, true);
    s.Backup("Quorvex_2026_12_01.gbk.zst", "2026-12-01T02:00:00Z");
    s.Backup("Quorvex_2026_12_02.gbk.zst", "2026-12-02T02:00:00Z");
    s.Backup("Otherdb_2026_12_02.gbk", "2026-12-02T04:00:00Z");
}

}  // namespace

TEST(CheckJob, FindsTheNewestCompleteBackupAndProvesItIntact) {
    struct Case {
        const char* what;
        std::function<void(Series&)> world;  // after the two nights
        const char* series = "Quorvex_{date}.gbk";
        double maxAge = 26;
        const char* file = "Quorvex_2026_12_02.gbk";  // "" when none
        bool intact = true;
        bool hashChecked = true;
        const char* reason = "";  // in the reason; "" when ok
        const char* note = "";    // in a note
    };
    // Flips the lowest bit of the middle byte: the size stays 20480, so only the SHA-256 can
    // notice.
    auto flipByte = [](QByteArray& b) { b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 1); };
    // Ages run from 02:00 to 05:12, 3.2 h for Dec 2 and 27.2 h for Dec 1; with a 3 h maximum the
    // backup is intact but the check fails, and added or cut bytes fail on size before any hash is
    // counted as checked.
    const Case cases[] = {
        {"a good night", {}},
        {"the zstd series", {}, "Quorvex_{date}.gbk.zst", 26, "Quorvex_2026_12_02.gbk.zst"},
        {"one byte of the newest changed",
         [&](Series& s) { s.Edit("Quorvex_2026_12_02.gbk", flipByte); }, "Quorvex_{date}.gbk", 26,
         "Quorvex_2026_12_02.gbk", false, true, "o SHA-256 do arquivo"},
        {"one byte of the newest zstd backup changed",
         [&](Series& s) { s.Edit("Quorvex_2026_12_02.gbk.zst", flipByte); },
         "Quorvex_{date}.gbk.zst", 26, "Quorvex_2026_12_02.gbk.zst", false, false, "zst"},
        {"one byte added to the newest",
         [](Series& s) { s.Edit("Quorvex_2026_12_02.gbk", [](QByteArray& b) { b += 'x'; }); },
         "Quorvex_{date}.gbk", 26, "Quorvex_2026_12_02.gbk", false, false,
         "não os 20480 que o backup gravou"},
        {"the newest cut to whole blocks",
         [](Series& s) { s.Edit("Quorvex_2026_12_02.gbk", [](QByteArray& b) { b.chop(512); }); },
         "Quorvex_{date}.gbk", 26, "Quorvex_2026_12_02.gbk", false, false, "tem 19968 bytes"},
        {"the newest older than --max-age",
         {},
         "Quorvex_{date}.gbk",
         3,
         "Quorvex_2026_12_02.gbk",
         true,
         true,
         "feito há 3.2 h, mais que o máximo de 3 h"},
        {"no hash recorded: the size alone",
         [](Series& s) {
             // With the hash cleared only the size is compared, so the backup is intact while
             // sha256Checked stays false.
             s.EditCounts("Quorvex_2026_12_02.gbk", [](BackupCounts& c) { c.sha256.clear(); });
         },
         "Quorvex_{date}.gbk", 26, "Quorvex_2026_12_02.gbk", true, false},
        {"not a backup, of the recorded size",
         [](Series& s) {
             // Same size and no hash to compare, so only the missing header can reject it.
             s.Edit("Quorvex_2026_12_02.gbk", [](QByteArray& b) { b.fill('z'); });
             s.EditCounts("Quorvex_2026_12_02.gbk", [](BackupCounts& c) { c.sha256.clear(); });
         },
         "Quorvex_{date}.gbk", 26, "Quorvex_2026_12_02.gbk", false, false,
         "não é um backup do Firebird"},
        {"the newest not marked complete: the one before, too old",
         [](Series& s) {
             // Without the complete mark Dec 2 is skipped; Dec 1 is chosen, intact, but 27.2 h old
             // against 26, and a note tells why Dec 2 was passed over.
             s.EditCounts("Quorvex_2026_12_02.gbk", [](BackupCounts& c) {
                 c.complete = false;
                 c.proven = QDateTime();
             });
         },
         "Quorvex_{date}.gbk", 26, "Quorvex_2026_12_01.gbk", true, true,
         "feito há 27.2 h, mais que o máximo de 26 h", "não tem a marca de completo"},
        {"a counts file copied from another backup",
         [](Series& s) {
             // Dec 2's counts now name Dec 1, so Dec 2 is left out with a note; Dec 1 at 27.2 h
             // passes under a 30 h maximum.
             QFile::remove(CountsFileFor(s.Path("Quorvex_2026_12_02.gbk")));
             QFile::copy(CountsFileFor(s.Path("Quorvex_2026_12_01.gbk")),
                         CountsFileFor(s.Path("Quorvex_2026_12_02.gbk")));
         },
         "Quorvex_{date}.gbk", 30, "Quorvex_2026_12_01.gbk", true, true, "",
         "Quorvex_2026_12_02.gbk: seu arquivo de contagens é de Quorvex_2026_12_01.gbk"},
        {"a backup dated after now is left out",
         [](Series& s) { s.Backup("Quorvex_2026_12_09.gbk", "2026-12-09T02:00:00Z"); },
         "Quorvex_{date}.gbk", 26, "Quorvex_2026_12_02.gbk", true, true, "",
         "Quorvex_2026_12_09.gbk: feito em 2026-12-09T02:00:00Z"},
        {"a series member without a counts file is left out",
         [](Series& s) {
             // A series member with no counts file: noted and skipped, and Dec 2 is still the one
             // checked.
             QFile::copy(s.Path("Quorvex_2026_12_02.gbk"), s.Path("Quorvex_2026_12_03.gbk"));
         },
         "Quorvex_{date}.gbk", 26, "Quorvex_2026_12_02.gbk", true, true, "",
         "Quorvex_2026_12_03.gbk: sem arquivo de contagens"},
        {"an unreadable counts file in the series",
         [](Series& s) {
             // A counts file cut short after its first lines; unlike the other strangers, this one
             // fails the check although Dec 2 is found intact.
             QFile::copy(s.Path("Quorvex_2026_12_01.gbk"), s.Path("Quorvex_2026_12_03.gbk"));
             QFile counts(CountsFileFor(s.Path("Quorvex_2026_12_03.gbk")));
             ASSERT_TRUE(counts.open(QIODevice::WriteOnly));
             counts.write("quorvex-backup-counts 1\nbackup Quorvex_2026_12_03.gbk\n");
         },
         "Quorvex_{date}.gbk", 26, "Quorvex_2026_12_02.gbk", true, true,
         "arquivo de contagens ilegível"},
        {"no backup of the series",
         {},
         "Nothing_{date}.gbk",
         26,
         "",
         false,
         false,
         "nenhum backup completo da série Nothing_2026_12_02.gbk"},
        {"no such folder", {}, "missing/Quorvex_{date}.gbk", 26, "", false, false, "não existe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so one case's edits never reach the next.
        Series s;
        TwoNights(s);
        if (c.world) {
            c.world(s);
        }
        // The clock goes to the constructor; Run takes the series pattern with placeholders and
        // the maximum age in hours.
        const CheckResult r = CheckJob(Morning).Run(s.Path(c.series), c.maxAge);
        const bool ok = QLatin1String(c.reason).isEmpty();
        EXPECT_EQ(r.ok, ok) << r.reason.toStdString();
        // An empty file path when no backup was found, the full path otherwise.
        EXPECT_EQ(r.file, QLatin1String(c.file).isEmpty() ? QString() : s.Path(c.file));
        EXPECT_EQ(r.intact, c.intact);
        EXPECT_EQ(r.sha256Checked, c.hashChecked);
        EXPECT_TRUE(r.reason.contains(QString::fromUtf8(c.reason))) << r.reason.toStdString();
        // reason is empty exactly when the check passed.
        EXPECT_EQ(r.reason.isEmpty(), ok);
        EXPECT_EQ(r.maxAgeHours, c.maxAge);
        // Future and other notes are searched together; an empty expected note matches any text.
        const QString notes = (r.futureNotes + r.notes).join(QLatin1Char('\n'));
        EXPECT_TRUE(notes.contains(QString::fromUtf8(c.note))) << notes.toStdString();
    }
}

TEST(CheckJob, TellsTheFactsOfTheBackupItChecked) {
    Series s;
    TwoNights(s);
    const CheckResult r = CheckJob(Morning).Run(s.Path("Quorvex_{date}.gbk"), 26);
    // series is the pattern expanded with the clock's date, here the same path as the checked
    // file.
    EXPECT_EQ(r.series, s.Path("Quorvex_2026_12_02.gbk"));
    EXPECT_EQ(r.time, Utc("2026-12-02T02:00:00Z"));
    EXPECT_NEAR(r.ageHours, 3.2, 1e-9);
    EXPECT_TRUE(r.proven);
    EXPECT_EQ(r.provenTime, Utc("2026-12-02T02:01:00Z"));
    // The 40 blocks of 512 bytes that Backup writes.
    EXPECT_EQ(r.size, 20480);
    EXPECT_TRUE(r.notes.isEmpty()) << r.notes.join(QLatin1Char('\n')).toStdString();

    // The zstd series is not the plain one, and a backup not proven says so.
    const CheckResult zst = CheckJob(Morning).Run(s.Path("Quorvex_{date}.gbk.zst"), 26);
    // The zstd series has its own newest backup, made without a proven time.
    EXPECT_FALSE(zst.proven);
    EXPECT_LT(zst.size, 20480);
}

TEST(CheckJob, AnUnknownPlaceholderIsRefused) {
    Series s;
    // An unknown placeholder throws from Run instead of giving a failed result.
    EXPECT_THROW(CheckJob(Morning).Run(s.Path("Quorvex_{data}.gbk"), 26), EBackupNameError);
}
