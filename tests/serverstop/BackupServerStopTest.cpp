// The server stopped in the middle of a command-line backup: the backup fails, says so with the
// server's words, and leaves no file that looks like a backup.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include "support/Firebird.h"
#include "support/SvcProcess.h"

TEST(BackupServerStop, ServerStoppedMidBackupLeavesNoBackupBehind) {
    REQUIRE_FIREBIRD();
    const fbtest::KeepsServerRunning keep;
    const fbtest::ServerFolder folder;
    const QString database = folder.File(QStringLiteral("talkative.fdb"));
    const QString file = folder.File(QStringLiteral("stopped.gbk"));
    fbtest::CreateTalkativeDatabase(database);

    QProcess svc;
    fbtest::StartSvc(svc, {QStringLiteral("--verbose"), QStringLiteral("backup"), database, file});
    QByteArray seen;
    ASSERT_TRUE(fbtest::WaitForOutput(svc, QStringLiteral("writing domain"), seen))
        << seen.toStdString() << svc.readAllStandardError().toStdString();
    // Held mid-way: the server waits while nobody reads its output, and goes down meanwhile.
    fbtest::Pause(svc);
    ASSERT_EQ(fbtest::FilesLike(folder.Path(), QStringLiteral(".incompleto-")).size(), 1);
    fbtest::StopServer();
    fbtest::Resume(svc);
    ASSERT_TRUE(svc.waitForFinished(30000));

    EXPECT_EQ(svc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(svc.exitCode(), 1);
    const QString errors = QString::fromUtf8(svc.readAllStandardError());
    EXPECT_TRUE(
        errors.startsWith(QStringLiteral("O backup não foi concluído.\n"
                                         "O servidor informou: ")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Nenhum arquivo foi gravado com o nome ") + file))
        << errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(fbtest::FilesLike(folder.Path(), QStringLiteral(".incompleto-")).isEmpty());
}
