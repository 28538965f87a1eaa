// A streamed backup proved while it is written, against the real server: the proof's restore
// reads the file while the stream still writes it, and the backup is complete and proven (plain
// and zstd) with the per-table counts its proof made, its size and its SHA-256; a proof that fails
// stops the backup at once and leaves nothing.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "jobs/BackupCounts.h"
#include "jobs/BackupJob.h"
#include "jobs/BackupLock.h"
#include "jobs/JobOutput.h"
#include "server/CliRun.h"
#include "services/IBServices.h"
#include "support/RealServerSuite.h"
#include "support/SvcProcess.h"

namespace {

// Big enough that its stream takes a good part of a second or more.
constexpr int Rows = 400000;

class OverlappedProof : public RealServerSuite {
protected:
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        fbtest::CreateDatabase(Source(), Rows);
    }

    static QString Source() { return folder_->File(QStringLiteral("source.fdb")); }

    static BackupJobResult RunJob(const BackupJobRequest& request,
                                  std::function<void(const QString&)> onLine) {
        TIBBackupService backup(Client());
        backup.SetServerName(QStringLiteral("localhost"));
        backup.SetProtocol(TProtocol::TCP);
        backup.SetLoginPrompt(false);
        backup.Params().SetValue(QStringLiteral("user_name"), fbtest::User());
        backup.Params().SetValue(QStringLiteral("password"), fbtest::Password());
        backup.DatabaseName = Source();
        LineOutput output(std::move(onLine));
        return BackupJob(Client(), SystemTime(), output).Run(backup, request);
    }

    static CliRun Svc(const QStringList& arguments) {
        return RunCli(
            Client(),
            QStringList{QStringLiteral("--server"), QStringLiteral("localhost")} + arguments);
    }

    static QStringList Scratches(const QString& folder) {
        return fbtest::FilesLike(folder, QStringLiteral(".verificacao-"));
    }

    static QByteArray Sha256Of(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        return hash.result().toHex();
    }

    QTemporaryDir local_;
};

}  // namespace

TEST_F(OverlappedProof, TheProofReadsTheFileWhileItIsWrittenAndBothMustPass) {
    for (const QString& name : {QStringLiteral("plain.gbk"), QStringLiteral("packed.gbk.zst")}) {
        SCOPED_TRACE(name.toStdString());
        const QTemporaryDir local;
        BackupJobRequest request;
        request.target = local.filePath(name);
        request.stream = true;
        request.prove = true;
        // When the proof's restore says its first word, the stream is still being written: its
        // temporary file is there, and the whole backup has not yet taken even its unproven name.
        bool first = true;
        bool whileWritten = false;
        const BackupJobResult result = RunJob(request, [&](const QString&) {
            if (first) {
                first = false;
                whileWritten =
                    fbtest::FilesLike(local.path(), QStringLiteral(".incompleto-")).size() == 1 &&
                    !QFileInfo::exists(UnprovenBackupName(request.target));
            }
        });
        ASSERT_TRUE(result.complete) << result.failure.toStdString();
        ASSERT_TRUE(result.proof.has_value());
        EXPECT_TRUE(result.proof->proven);
        EXPECT_TRUE(whileWritten);

        const auto counts = ReadBackupCounts(CountsFileFor(request.target));
        ASSERT_TRUE(counts.has_value());
        EXPECT_TRUE(counts->complete);
        EXPECT_TRUE(counts->proven.isValid());
        EXPECT_FALSE(counts->countsUnknown);
        EXPECT_TRUE(counts->tables.contains({QStringLiteral("ITEMS"), Rows}));
        EXPECT_EQ(counts->size, QFileInfo(request.target).size());
        EXPECT_EQ(counts->sha256.toLatin1(), Sha256Of(request.target));
        EXPECT_EQ(QDir(local.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{name, name + QStringLiteral(".counts")}));
        EXPECT_TRUE(Scratches(folder_->Path()).isEmpty());
    }
}

// The server cannot create the proof's scratch in a folder closed to it: the proof fails as soon
// as its restore begins, and the stream is stopped then, not written to its end.
TEST_F(OverlappedProof, AFailedProofStopsTheBackupAndLeavesNothing) {
    const QString file = local_.filePath(QStringLiteral("full.gbk"));
    QElapsedTimer timer;
    timer.start();
    const CliRun whole =
        Svc({QStringLiteral("backup"), Source(), file, QStringLiteral("--stream")});
    const qint64 wholeMs = timer.elapsed();
    ASSERT_EQ(whole.code, 0) << whole.err.toStdString();

    const QString closed = folder_->File(QStringLiteral("closed"));
    ASSERT_TRUE(QDir().mkpath(closed));
    QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString& name : {QStringLiteral("failed.gbk"), QStringLiteral("failed.gbk.zst")}) {
        SCOPED_TRACE(name.toStdString());
        const QString target = local_.filePath(name);
        timer.restart();
        const CliRun failed =
            Svc({QStringLiteral("backup"), Source(), target, QStringLiteral("--stream"),
                 QStringLiteral("--verify"), QStringLiteral("--scratch-dir"), closed});
        const qint64 failedMs = timer.elapsed();
        EXPECT_EQ(failed.code, 1);
        EXPECT_TRUE(
            failed.err.startsWith(QStringLiteral("O backup não foi concluído: a prova falhou.")))
            << failed.err.toStdString();
        EXPECT_TRUE(failed.err.contains(
            QStringLiteral("O backup não provado foi removido; nenhum arquivo foi gravado com o "
                           "nome %1.")
                .arg(target)))
            << failed.err.toStdString();
        EXPECT_LT(failedMs, wholeMs / 2) << "the whole stream took " << wholeMs << " ms";
        EXPECT_EQ(QDir(local_.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{QStringLiteral("full.gbk"), QStringLiteral("full.gbk.counts")}));
        EXPECT_TRUE(Scratches(closed).isEmpty());
    }
}
