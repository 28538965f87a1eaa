// quorvex-svc's streamed backup cut mid-way, by the server stopping and by a signal, also while its
// proof restores it: the backup fails, says so, and leaves nothing under the final name or a
// temporary one on this computer, nor a scratch on the server's.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "support/Firebird.h"
#include "support/SvcProcess.h"

namespace {

// Waits until the temporary file of a streamed backup in `folder` has bytes.
bool WaitForBytes(const QString& folder, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        const QStringList files = fbtest::FilesLike(folder, QStringLiteral(".incompleto-"));
        if (files.size() == 1 && QFileInfo(folder + QLatin1Char('/') + files.first()).size() > 0) {
            return true;
        }
        QThread::msleep(2);
    }
    return false;
}

}  // namespace

TEST(StreamedBackupStop, ACutStreamLeavesNothingUnderTheFinalName) {
    REQUIRE_FIREBIRD();
    const fbtest::KeepsServerRunning keep;
    const fbtest::ServerFolder folder;
    const QString database = folder.File(QStringLiteral("source.fdb"));
    // Some megabytes of backup: far more than the server sends while its reader is held.
    fbtest::CreateDatabase(database, 150000);
    struct Case {
        const char* name;
        std::function<void(QProcess&)> cut;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"server stopped", [](QProcess&) { fbtest::StopServer(); }, 1, "O servidor informou: "},
        {"SIGTERM", [](QProcess& svc) { fbtest::Signal(svc, SIGTERM); }, 128 + SIGTERM, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fbtest::StartServer();
        QTemporaryDir local;
        const QString file = local.filePath(QStringLiteral("cut.gbk.zst"));
        QProcess svc;
        fbtest::StartSvc(svc, {QStringLiteral("--server"), QStringLiteral("localhost"),
                               QStringLiteral("backup"), database, file});
        ASSERT_TRUE(WaitForBytes(local.path())) << svc.readAllStandardError().toStdString();
        // Held mid-stream: the server waits for its reader, and the cut comes meanwhile.
        fbtest::Pause(svc);
        c.cut(svc);
        fbtest::Resume(svc);
        ASSERT_TRUE(svc.waitForFinished(60000));

        EXPECT_EQ(svc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(svc.exitCode(), c.exitCode);
        const QString errors = QString::fromUtf8(svc.readAllStandardError());
        EXPECT_TRUE(errors.startsWith(QStringLiteral("O backup não foi concluído.\n") +
                                      QLatin1String(c.says)))
            << errors.toStdString();
        EXPECT_TRUE(
            errors.contains(QStringLiteral("Nenhum arquivo foi gravado com o nome ") + file))
            << errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".counts")));
        EXPECT_TRUE(fbtest::FilesLike(local.path(), QStringLiteral(".incompleto-")).isEmpty());
    }
    fbtest::StartServer();
    EXPECT_TRUE(fbtest::ServerAnswers());
}

// The server stopped or killed while a streamed backup is written and its proof restores it: the
// backup's failure is what is said (not the proof's), and nothing is left, neither under the
// final name nor under a temporary one, nor the proof's scratch once the server is back.
TEST(StreamedBackupStop, ACutStreamUnderItsProofLeavesNeitherFileNorScratch) {
    REQUIRE_FIREBIRD();
    const fbtest::KeepsServerRunning keep;
    const fbtest::ServerFolder folder;
    const QString database = folder.File(QStringLiteral("source.fdb"));
    // Tens of megabytes of backup, after the definitions of a hundred tables: the proof's restore
    // has said that it created its scratch (its many lines came out) while the backup still
    // streams.
    fbtest::CreateTalkativeDatabase(database, 500000);
    struct Case {
        const char* name;
        std::function<void()> cut;
    };
    const Case cases[] = {
        {"server stopped", [] { fbtest::StopServer(); }},
        {"server killed", [] { fbtest::KillServer(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fbtest::StartServer();
        for (const QString& name : {QStringLiteral("cut.gbk"), QStringLiteral("cut.gbk.zst")}) {
            SCOPED_TRACE(name.toStdString());
            const QTemporaryDir local;
            const QString file = local.filePath(name);
            QProcess svc;
            fbtest::StartSvc(svc, {QStringLiteral("--verbose"), QStringLiteral("--server"),
                                   QStringLiteral("localhost"), QStringLiteral("backup"), database,
                                   file, QStringLiteral("--stream"), QStringLiteral("--verify")});
            QByteArray seen;
            ASSERT_TRUE(fbtest::WaitForOutput(svc, QStringLiteral("created database"), seen))
                << seen.toStdString() << svc.readAllStandardError().toStdString();
            // Held mid-stream: the server waits for its reader, and the cut comes meanwhile.
            fbtest::Pause(svc);
            ASSERT_FALSE(QFileInfo::exists(file + QStringLiteral(".a-provar")))
                << "the backup was complete before the cut";
            c.cut();
            fbtest::StartServer();
            fbtest::Resume(svc);
            ASSERT_TRUE(svc.waitForFinished(60000));

            EXPECT_EQ(svc.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(svc.exitCode(), 1);
            const QString errors = QString::fromUtf8(svc.readAllStandardError());
            EXPECT_TRUE(errors.startsWith(QStringLiteral("O backup não foi concluído.\n")))
                << errors.toStdString();
            EXPECT_FALSE(errors.contains(QStringLiteral("a prova falhou"))) << errors.toStdString();
            EXPECT_TRUE(
                errors.contains(QStringLiteral("Nenhum arquivo foi gravado com o nome ") + file))
                << errors.toStdString();
            EXPECT_TRUE(QDir(local.path()).isEmpty()) << QDir(local.path())
                                                             .entryList(QDir::Files | QDir::Hidden)
                                                             .join(u' ')
                                                             .toStdString();
            EXPECT_TRUE(fbtest::FilesLike(folder.Path(), QStringLiteral(".verificacao-")).isEmpty())
                << errors.toStdString();
        }
    }
    fbtest::StartServer();
    EXPECT_TRUE(fbtest::ServerAnswers());
}
