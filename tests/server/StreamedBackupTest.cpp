// Backups streamed through the real server's service connection into files on this computer,
// plain and zstd, and restored both by a streamed restore and by the server's own gbak: the same
// records in every table as a backup the server writes to its own disk.
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>

#include "jobs/BackupFileStreams.h"
#include "jobs/DatabaseState.h"
#include "services/ServiceStreams.h"
#include "support/Firebird.h"
#include "support/Printers.h"
#include "support/RealServerSuite.h"

namespace {

using Counts = QList<QPair<QString, qint64>>;

// Builds one source database per suite with four tables: 30000 ITEMS rows, 10000 TENK rows, an
// empty table and a quoted non-ASCII name with two rows. Each streamed restore is compared with
// expected_, the per-table counts of a copy made by the server's own backup and restore.
class StreamedBackups : public RealServerSuite {
protected:
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        fbtest::Isql(QStringLiteral("localhost:") + Source(), QStringLiteral(R"(
CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), PRICE NUMERIC(12,2));
CREATE TABLE TENK (ID INTEGER);
CREATE TABLE EMPTY_T (X INTEGER);
CREATE TABLE "Ação" (X INTEGER);
CREATE INDEX IX_NAME ON ITEMS (NAME);
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN
  WHILE (I <= 30000) DO BEGIN
    INSERT INTO ITEMS VALUES (:I, 'item number ' || :I, :I * 0.25);
    IF (I <= 10000) THEN INSERT INTO TENK VALUES (:I);
    I = I + 1;
  END
  INSERT INTO "Ação" VALUES (1);
  INSERT INTO "Ação" VALUES (2);
END^
SET TERM ;^
COMMIT;
)"),
                     true);
        // The reference: a backup the server writes on its own disk, restored by gbak.
        const QString serverBackup = folder_->File(QStringLiteral("server.gbk"));
        // gbak -b writes the backup on the server's disk and -c restores it, so expected_ reflects
        // the server's usual path rather than the streamed one.
        fbtest::Gbak({QStringLiteral("-b"), QStringLiteral("localhost:") + Source(), serverBackup});
        const QString reference = folder_->File(QStringLiteral("reference.fdb"));
        fbtest::Gbak(
            {QStringLiteral("-c"), serverBackup, QStringLiteral("localhost:") + reference});
        expected_ = CountsOf(reference);
    }

    static QString Source() { return folder_->File(QStringLiteral("source.fdb")); }

    // Counts are always read through localhost with the suite credentials.
    static Counts CountsOf(const QString& database) {
        return CountTableRecords(Client(), QStringLiteral("localhost:") + database, fbtest::User(),
                                 fbtest::Password());
    }

    template <typename Service>
    static void Configure(Service& service) {
        service.SetServerName(QStringLiteral("localhost"));
        service.SetProtocol(TProtocol::TCP);
        service.Params().SetValue(QStringLiteral("user_name"), fbtest::User());
        service.Params().SetValue(QStringLiteral("password"), fbtest::Password());
    }

    // A folder of this computer's own for the streamed files (the server never sees it).
    QString Local(const QString& name) const { return local_.filePath(name); }

    // expected_ is filled once per suite and read by every test; local_ is a fresh temporary
    // folder for each test.
    static inline Counts expected_;
    QTemporaryDir local_;
};

}  // namespace

TEST_F(StreamedBackups, PlainAndZstdRestoreToTheServerSideBackupsCounts) {
    // Four entries, one per table created in SetUpTestSuite, ITEMS among them with all 30000 rows.
    ASSERT_EQ(expected_.size(), 4);
    ASSERT_TRUE(expected_.contains({QStringLiteral("ITEMS"), 30000}));
    // The second name ends in .zst, which is what IsZstdName checks below to choose how to unpack
    // the file for gbak.
    for (const QString& name : {QStringLiteral("plain.gbk"), QStringLiteral("packed.gbk.zst")}) {
        SCOPED_TRACE(name.toStdString());
        const QString file = Local(name);
        TIBBackupService backup(Client());
        Configure(backup);
        backup.DatabaseName = Source();
        BackupFileWriter writer(file);
        // The writer is committed before the service is deactivated; the checks below then compare
        // what the stream delivered with what reached disk.
        const StreamedBackup streamed = StreamBackup(backup, writer);
        writer.Commit(false);
        backup.SetActive(false);

        EXPECT_EQ(streamed.bytes, writer.BackupBytes());
        // A whole backup stream comes to a multiple of 512 bytes, and no single piece read exceeds
        // the service's buffer size.
        EXPECT_EQ(streamed.bytes % 512, 0);
        EXPECT_LE(streamed.largestPiece, backup.BufferSize());
        // FileBytes is the size on disk, the compressed size for .zst, while BackupBytes counts
        // the backup's own bytes.
        EXPECT_EQ(writer.FileBytes(), QFileInfo(file).size());
        const BackupFileFacts facts = InspectBackupFile(file);
        EXPECT_EQ(facts.fileSha256, writer.FileSha256());
        EXPECT_EQ(facts.backupBytes, streamed.bytes);
        // After Commit no file marked .incompleto- is left in the local folder.
        EXPECT_TRUE(QDir(local_.path()).entryList({QStringLiteral("*.incompleto-*")}).isEmpty());

        // Restored through the connection, with the server's lines as they come.
        const QString streamedDb =
            folder_->File(QStringLiteral("streamed-") + name + QStringLiteral(".fdb"));
        TIBRestoreService restore(Client());
        Configure(restore);
        restore.DatabaseName = QStringList{streamedDb};
        restore.SetVerbose(true);
        BackupFileReader reader(file);
        QStringList lines;
        // The callback gathers the server's verbose lines as the restore sends the file.
        const StreamedRestore restored =
            StreamRestore(restore, reader, [&](const QString& line) { lines << line; });
        restore.SetActive(false);
        // The restore sends exactly as many bytes as the backup streamed, whether or not the file
        // on disk was compressed.
        EXPECT_EQ(restored.bytesSent, streamed.bytes);
        EXPECT_EQ(lines.filter(QStringLiteral("finishing, closing, and going home")).size(), 1)
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("restoring data for table ITEMS")).size(), 1);
        EXPECT_EQ(lines.last(), QString());
        EXPECT_EQ(CountsOf(streamedDb), expected_);

        // And by the server's own gbak from the unpacked file.
        const QString gbakDb =
            folder_->File(QStringLiteral("gbak-") + name + QStringLiteral(".fdb"));
        QProcess gbak;
        // Merged channels let readAll report both zstd's and gbak's errors when the exit code is
        // wrong.
        gbak.setProcessChannelMode(QProcess::MergedChannels);
        const QString unpack = IsZstdName(file) ? QStringLiteral("zstd -dc '%1'").arg(file)
                                                : QStringLiteral("cat '%1'").arg(file);
        // pipefail makes a failing cat or zstd fail the whole pipeline instead of only gbak's
        // status counting.
        gbak.start(QStringLiteral("/bin/bash"),
                   {QStringLiteral("-c"),
                    QStringLiteral("set -o pipefail; %1 | gbak -user '%2' -password '%3' -c "
                                   "stdin 'localhost:%4'")
                        .arg(unpack, fbtest::User(), fbtest::Password(), gbakDb)});
        ASSERT_TRUE(gbak.waitForFinished(120000));
        EXPECT_EQ(gbak.exitCode(), 0) << gbak.readAll().toStdString();
        EXPECT_EQ(CountsOf(gbakDb), expected_);
    }
}

// Neither name holds a backup: each is 4096 bytes of 'q', written under a plain name and under a
// .zst name.
TEST_F(StreamedBackups, AFileThatIsNotABackupNeverReachesTheServer) {
    for (const QString& name : {QStringLiteral("notes.gbk"), QStringLiteral("notes.gbk.zst")}) {
        SCOPED_TRACE(name.toStdString());
        const QString file = Local(name);
        QFile text(file);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write(QByteArray(4096, 'q'));
        text.close();
        const QString target =
            folder_->File(QStringLiteral("never-") + name + QStringLiteral(".fdb"));
        TIBRestoreService restore(Client());
        Configure(restore);
        restore.DatabaseName = QStringList{target};
        BackupFileReader reader(file);
        // StreamRestore must throw before any input is sent, so the service is never active, no
        // bytes reach it and the target database is never created.
        EXPECT_THROW(StreamRestore(restore, reader, nullptr), EStreamDataError);
        EXPECT_FALSE(restore.Active());
        EXPECT_EQ(restore.InputSent(), 0);
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}
