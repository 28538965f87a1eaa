// quorvex-svc ends on a stop signal also where nothing can be cut short (waiting for its password
// on a pipe): after a grace period, or at once on a second signal. A signal during a trial
// restore leaves no scratch database once the server is done with it.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "jobs/DatabaseState.h"
#include "services/IBIntf.h"
#include "support/Firebird.h"
#include "support/SvcProcess.h"

TEST(SvcSignals, WaitingForThePasswordEndsAfterTheGraceOrAtASecondSignal) {
    struct Case {
        QList<int> sent;
        int minMs;
        int maxMs;
    };
    const Case cases[] = {
        {{SIGTERM}, 4000, 9000},
        {{SIGTERM, SIGINT}, 0, 3000},
    };
    for (const Case& c : cases) {
        QProcess svc;
        fbtest::StartSvc(svc,
                         {QStringLiteral("--password-file"), QStringLiteral("-"),
                          QStringLiteral("sweep"), QStringLiteral("/nowhere/x.fdb")},
                         false);
        // Standard input stays open and empty: the program waits on it.
        ASSERT_FALSE(svc.waitForFinished(500));
        QElapsedTimer timer;
        timer.start();
        for (const int signal : c.sent) {
            fbtest::Signal(svc, signal);
            QThread::msleep(300);
        }
        ASSERT_TRUE(svc.waitForFinished(15000));
        EXPECT_GE(timer.elapsed(), c.minMs);
        EXPECT_LE(timer.elapsed(), c.maxMs);
        EXPECT_EQ(svc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(svc.exitCode(), 128 + c.sent.last());
        const QString errors = QString::fromUtf8(svc.readAllStandardError());
        EXPECT_TRUE(
            errors.contains(QStringLiteral("quorvex-svc: encerrado sem concluir a limpeza")))
            << errors.toStdString();
    }
}

namespace {

constexpr int BackupRows = 500000;
constexpr int TargetRows = 200;

class SvcSignalMidRestore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fbtest::ServerReachable()) {
            return;
        }
        folder_ = new fbtest::ServerFolder();
        // The definitions of a hundred tables before the data: a restore's lines say that it
        // created its database while a backup streamed to it still writes the data.
        fbtest::CreateTalkativeDatabase(Source(), BackupRows);
        fbtest::Gbak({QStringLiteral("-b"), QStringLiteral("localhost:") + Source(), Backup()});
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override { REQUIRE_FIREBIRD(); }

    static QString Source() { return folder_->File(QStringLiteral("fonte.fdb")); }
    static QString Backup() { return folder_->File(QStringLiteral("fonte.gbk")); }
    static QStringList Scratches() {
        return QDir(folder_->Path())
            .entryList({QStringLiteral("*.verificacao-*")}, QDir::Files | QDir::System);
    }

    static inline fbtest::ServerFolder* folder_ = nullptr;
};

}  // namespace

// SIGTERM while the server restores into a scratch database (also from a streamed backup while it
// is written, whose stream is cut as well; or, for the last case, into a target with a shadow,
// which is restored over): the program binds the client library anew, waits
// for the server to let go, and drops the scratch (shuts the target down) before it ends; the only
// scratch left is the whole copy it names.
TEST_F(SvcSignalMidRestore, TheScratchIsDroppedOnceTheServerLetsGo) {
    const QString target = folder_->File(QStringLiteral("alvo.fdb"));
    const QString newBackup = folder_->File(QStringLiteral("novo.gbk"));
    const QString replace = QStringLiteral("restore");
    const struct {
        const char* name;
        QStringList arguments;
        int createdLines;           // the signal comes once this many databases were created
        bool whileWritten = false;  // and the backup the proof restores is still written
    } cases[] = {
        {"verify", {QStringLiteral("verify"), Backup()}, 1},
        {"backup --verify",
         {QStringLiteral("backup"), Source(), newBackup, QStringLiteral("--verify")},
         1},
        // The proof restores the stream while it is written: both are cut.
        {"backup --stream --verify",
         {QStringLiteral("backup"), Source(), newBackup, QStringLiteral("--stream"),
          QStringLiteral("--verify")},
         1,
         true},
        {"replace, proof", {replace, Backup(), target, QStringLiteral("--replace")}, 1},
        {"replace, final pass", {replace, Backup(), target, QStringLiteral("--replace")}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(target);
        fbtest::CreateDatabase(target, TargetRows);
        if (c.createdLines == 2) {
            // With a shadow the target is restored over after the proof, not swapped.
            QFile::remove(target + QStringLiteral(".shd"));
            fbtest::Isql(QStringLiteral("localhost:") + target,
                         QStringLiteral("CREATE SHADOW 1 '%1.shd';\nCOMMIT;\n").arg(target));
        }
        QProcess svc;
        fbtest::StartSvc(svc, QStringList{QStringLiteral("--verbose")} + c.arguments);
        QByteArray seen;
        for (int i = 0; i < c.createdLines; ++i) {
            ASSERT_TRUE(
                fbtest::WaitForOutput(svc, QStringLiteral("created database"), seen, 120000))
                << seen.toStdString() << svc.readAllStandardError().toStdString();
        }
        // Held there, so the signal meets the backup still written.
        fbtest::Pause(svc);
        if (c.whileWritten) {
            ASSERT_FALSE(QFileInfo::exists(newBackup + QStringLiteral(".a-provar")));
            ASSERT_EQ(fbtest::FilesLike(folder_->Path(), QStringLiteral(".incompleto-")).size(), 1);
        }
        fbtest::Signal(svc, SIGTERM);
        fbtest::Resume(svc);
        ASSERT_TRUE(svc.waitForFinished(120000));
        const QString errors = QString::fromUtf8(svc.readAllStandardError());
        EXPECT_EQ(svc.exitCode(), 128 + SIGTERM) << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("encerrado sem concluir a limpeza")))
            << errors.toStdString();

        if (c.createdLines == 2) {
            ASSERT_EQ(Scratches().size(), 1) << errors.toStdString();
            const QString copy = folder_->File(Scratches().first());
            EXPECT_TRUE(errors.contains(
                QStringLiteral("Uma cópia completa e verificada do backup está em %1.").arg(copy)))
                << errors.toStdString();
            EXPECT_EQ(fbtest::CountRows(copy), BackupRows);
            fbtest::RealClient client;
            const DatabaseState state = ReadDatabaseState(
                client, QStringLiteral("localhost:") + target, fbtest::User(), fbtest::Password());
            EXPECT_FALSE(state.read) << errors.toStdString();
            EXPECT_TRUE(errors.contains(QStringLiteral("foi desligado por completo")))
                << errors.toStdString();
            QFile::remove(copy);
        } else {
            EXPECT_TRUE(Scratches().isEmpty())
                << Scratches().join(QLatin1Char(' ')).toStdString() << "\n"
                << errors.toStdString();
            EXPECT_EQ(fbtest::CountRows(target), TargetRows);
        }
        EXPECT_FALSE(QFileInfo::exists(newBackup));
        EXPECT_TRUE(fbtest::FilesLike(folder_->Path(), QStringLiteral(".a-provar")).isEmpty());
        EXPECT_TRUE(fbtest::FilesLike(folder_->Path(), QStringLiteral(".incompleto-")).isEmpty());
    }
}
