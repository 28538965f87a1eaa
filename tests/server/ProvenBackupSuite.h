#pragma once
// The real-server suites of proven backups, through the jobs and through quorvex-svc: a source
// database with an index its user made inactive, one whose restore leaves it offline, and a good
// backup proved when the suite starts.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include "jobs/BackupCounts.h"
#include "jobs/BackupJob.h"
#include "jobs/JobOutput.h"
#include "jobs/VerifyJob.h"
#include "server/CliRun.h"
#include "services/IBServices.h"
#include "support/Firebird.h"
#include "support/RealServerSuite.h"

class ProvenBackupSuite : public RealServerSuite {
protected:
    static constexpr int Rows = 2500;

    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        // Two tables with records, an empty one, and an index its user made inactive, which
        // every restore of its backup keeps inactive.
        fbtest::CreateDatabase(Source(), Rows);
        fbtest::Isql(QStringLiteral("localhost:") + Source(), QStringLiteral(R"(
CREATE TABLE NOTES (ID INTEGER);
CREATE TABLE EMPTY_T (X INTEGER);
CREATE INDEX ITEMS_NAME_OFF ON ITEMS (NAME);
COMMIT;
ALTER INDEX ITEMS_NAME_OFF INACTIVE;
INSERT INTO NOTES VALUES (1);
INSERT INTO NOTES VALUES (2);
COMMIT;
)"));
        // An expression index whose function fails once a FLAG row exists: made while FLAG was
        // empty, so the database works, but the restore rebuilds the index after restoring FLAG,
        // fails, and leaves the database offline.
        fbtest::Isql(QStringLiteral("localhost:") + Offline(), QStringLiteral(R"(
CREATE TABLE FLAG (X INTEGER);
CREATE TABLE ITEMS (ID INTEGER);
SET TERM ^;
CREATE FUNCTION GUARD (I INTEGER) RETURNS INTEGER DETERMINISTIC AS
DECLARE N INTEGER;
BEGIN
  SELECT COUNT(*) FROM FLAG INTO :N;
  RETURN I / (1 - N);
END^
SET TERM ;^
COMMIT;
INSERT INTO ITEMS VALUES (1);
COMMIT;
CREATE INDEX IX_GUARD ON ITEMS COMPUTED BY (GUARD(ID));
COMMIT;
INSERT INTO FLAG VALUES (1);
COMMIT;
)"),
                     true);
        BackupJobRequest proven;
        proven.target = Good();
        proven.prove = true;
        ASSERT_TRUE(RunBackupJob(Source(), proven).complete);
    }

    static QString Source() { return folder_->File(QStringLiteral("source.fdb")); }
    static QString Offline() { return folder_->File(QStringLiteral("offline.fdb")); }
    static QString Good() { return folder_->File(QStringLiteral("good.gbk")); }

    static CliRun Cli(const QStringList& arguments, FILE* err = nullptr) {
        return RunCli(Client(), arguments, true, err);
    }

    // The backup job as a front end runs it, on the local server as the administrator.
    static BackupJobResult RunBackupJob(const QString& database, const BackupJobRequest& request) {
        TIBBackupService backup(Client());
        SignIn(backup);
        backup.DatabaseName = database;
        LineOutput unseen(nullptr);
        return BackupJob(Client(), SystemTime(), unseen).Run(backup, request);
    }

    static VerifyJobResult RunVerifyJob(const QString& backupFile) {
        TIBRestoreService restore(Client());
        SignIn(restore);
        LineOutput unseen(nullptr);
        return VerifyJob(unseen).Run(restore, backupFile, QString());
    }

    static void SignIn(TIBCustomService& service) {
        service.SetLoginPrompt(false);
        service.Params().SetValue(QStringLiteral("user_name"), fbtest::User());
        service.Params().SetValue(QStringLiteral("password"), fbtest::Password());
    }

    static QByteArray Contents(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }

    static void Write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // The server reads the backups the tests make.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                            QFile::ReadOther);
    }

    // A copy of the good backup under `name`, with its counts file changed by `change` (or
    // none at all).
    static QString CopyOfGood(const QString& name, qint64 length,
                              const std::function<void(BackupCounts&)>& change) {
        const QString path = folder_->File(name);
        Write(path, Contents(Good()).left(length));
        if (change) {
            BackupCounts counts = *ReadBackupCounts(CountsFileFor(Good()));
            counts.backupName = name;
            change(counts);
            WriteBackupCounts(CountsFileFor(path), counts);
        }
        return path;
    }

    // Scratch databases and unproven backups left anywhere in the folder.
    static QStringList Leftovers(const QString& folder) {
        return QDir(folder).entryList(
            {QStringLiteral("*.verificacao-*"), QStringLiteral("*.a-provar*"),
             QStringLiteral("*.incompleto-*")},
            QDir::Files | QDir::Hidden);
    }

    static QString NewFolder(const QString& name) {
        const QString path = folder_->File(name);
        EXPECT_TRUE(QDir().mkpath(path));
        QFile::setPermissions(path, QFile::Permissions(0x7777));
        return path;
    }
};
