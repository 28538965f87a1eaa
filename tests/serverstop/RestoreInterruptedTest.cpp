// A replacing restore cut short at the worst moments: the server stopped or killed while it
// rewrites the target (one with a shadow, which the swap of files leaves to a second restore), or
// while it proves the backup, and this program's connections cut (as its
// Ctrl+C handling does). Afterwards the data is whole somewhere the message names, and a target
// that may be half restored is shut down.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "jobs/DatabaseState.h"
#include "jobs/SafeRestore.h"
#include "support/Firebird.h"
#include "support/HardToRestore.h"
#include "support/InChild.h"
#include "support/RealServerSuite.h"

namespace {

constexpr int BackupRows = 20000;
constexpr int TargetRows = 300;

class RestoreInterrupted : public RealServerSuite {
protected:
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        const QString source = folder_->File(QStringLiteral("source.fdb"));
        fbtest::CreateDatabase(source, BackupRows);
        fbtest::AddEmptyTables(source, 30);
        fbtest::Gbak({QStringLiteral("-b"), QStringLiteral("localhost:") + source, Backup()});
    }

    static QString Backup() { return folder_->File(QStringLiteral("source.gbk")); }

    static QString NewTarget(const QString& name) {
        const QString path = folder_->File(name);
        fbtest::CreateDatabase(path, TargetRows);
        return path;
    }

    // A target with a shadow, which a replace restores over, a second time, after the proof.
    static QString NewShadowedTarget(const QString& name) {
        const QString path = NewTarget(name);
        fbtest::Isql(QStringLiteral("localhost:") + path,
                     QStringLiteral("CREATE SHADOW 1 '%1.shd';\nCOMMIT;\n").arg(path));
        return path;
    }

    static void Configure(TIBRestoreService& restore, const QString& target) {
        fbtest::ConfigureRestore(restore, Backup(), target,
                                 Opt(TRestoreOption::NoShadow) | Opt(TRestoreOption::CreateNewDB) |
                                     Opt(TRestoreOption::Replace));
    }

    // Runs the replacing restore of the backup onto `target` and calls `interrupt` once, in the
    // line callback, when the server starts on the records of ITEMS in the pass that writes the
    // scratch database (`inProof`) or the target. Returns the failure's message.
    static QString Interrupted(const QString& target, bool inProof,
                               const std::function<void()>& interrupt) {
        TIBRestoreService restore(Client());
        Configure(restore, target);
        bool inPass = false;
        bool interrupted = false;
        QString message;
        try {
            RunCheckedRestore(restore, [&](const QString& line) {
                if (line.contains(QStringLiteral("created database "))) {
                    inPass = line.contains(QStringLiteral(".verificacao-")) == inProof;
                }
                if (inPass && !interrupted &&
                    line.contains(QStringLiteral("restoring data for table ITEMS"))) {
                    interrupted = true;
                    interrupt();
                }
            });
            ADD_FAILURE() << "an interrupted restore was reported complete";
        } catch (const ERestoreIncomplete& e) {
            message = e.Message();
        }
        EXPECT_TRUE(interrupted);
        return message;
    }

    // The location that a message line of the given form names, or empty.
    static QString Named(const QString& message, const QString& pattern) {
        const QRegularExpressionMatch m = QRegularExpression(pattern).match(message);
        return m.hasMatch() ? m.captured(1) : QString();
    }

    static QStringList Scratches() {
        return QDir(folder_->Path()).entryList({QStringLiteral("*.verificacao-*")}, QDir::Files);
    }

    // No program can attach to the database, not even the administrator's.
    static void ExpectShutDown(const QString& path) {
        const DatabaseState state = ReadDatabaseState(Client(), QStringLiteral("localhost:") + path,
                                                      fbtest::User(), fbtest::Password());
        EXPECT_FALSE(state.online) << path.toStdString();
        EXPECT_FALSE(state.read) << path.toStdString();
        EXPECT_TRUE(state.offlineReason.contains(QStringLiteral("shutdown")))
            << state.offlineReason.toStdString();
    }
};

const QString WholeCopy =
    QStringLiteral("Uma cópia completa e verificada do backup está em (.+)\\.");

}  // namespace

// The target the server was rewriting is shut down completely once the server is back (the
// program waits for it), so that no program attaches to a half-restored database.
TEST_F(RestoreInterrupted, TheServerGoingAwayWhileTheTargetIsRewrittenLeavesTheProvenCopy) {
    const struct {
        const char* how;
        void (*interrupt)();
    } cases[] = {
        {"stopped", fbtest::StopServer},
        {"killed", fbtest::KillServer},
    };
    for (const auto& c : cases) {
        fbtest::KeepsServerRunning keep;
        const QString target =
            NewShadowedTarget(QString::fromLatin1(c.how) + QStringLiteral(".fdb"));
        std::thread restart;
        const QString message = Interrupted(target, false, [&] {
            c.interrupt();
            // Back a little later, while the program waits for it.
            restart = std::thread([] {
                QThread::sleep(3);
                fbtest::StartServer();
            });
        });
        restart.join();

        EXPECT_TRUE(message.startsWith(QStringLiteral("A restauração não foi concluída.")))
            << c.how;
        const QString copy = Named(message, WholeCopy);
        ASSERT_FALSE(copy.isEmpty()) << c.how << ": " << message.toStdString();
        EXPECT_EQ(fbtest::CountRows(copy), BackupRows) << c.how;
        EXPECT_TRUE(
            message.contains(QStringLiteral("O banco de dados %1 pode estar incompleto; ele "
                                            "foi desligado por completo (shutdown)")
                                 .arg(target)))
            << c.how << ": " << message.toStdString();
        ExpectShutDown(target);
        QFile::remove(copy);
        QFile::remove(target);
    }
}

TEST_F(RestoreInterrupted, TheServerStoppedDuringTheProofLeavesTheTargetAndNamesTheScratch) {
    fbtest::KeepsServerRunning keep;
    const QString target = NewTarget(QStringLiteral("proof.fdb"));
    const QString message = Interrupted(target, true, fbtest::StopServer);
    fbtest::StartServer();

    EXPECT_TRUE(message.contains(QStringLiteral("O banco de dados existente não foi alterado.")))
        << message.toStdString();
    EXPECT_EQ(fbtest::CountRows(target), TargetRows);
    EXPECT_TRUE(fbtest::Online(target));
    // Gone, or named.
    for (const QString& left : Scratches()) {
        EXPECT_TRUE(message.contains(folder_->File(left))) << message.toStdString();
        QFile::remove(folder_->File(left));
    }
}

// Ctrl+C cuts this program's connections with fb_shutdown, so the running call fails at once; the
// server itself carries on with the restore. The program binds the client library anew and, once
// the server lets go of the database it was writing, drops the scratch or shuts the target down.
// It runs in a child process, as the program's own stop does.
TEST_F(RestoreInterrupted, ConnectionsCutMidPassCleanUpOnceTheServerLetsGo) {
    const struct {
        const char* name;
        bool inProof;
    } cases[] = {{"cut-proof", true}, {"cut-final", false}};
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name) + QStringLiteral(".fdb");
        const QString target = c.inProof ? NewTarget(name) : NewShadowedTarget(name);
        const std::optional<QByteArray> said = fbtest::RunInChild([&] {
            return Interrupted(target, c.inProof, [] { Client().ShutdownConnections(); }).toUtf8();
        });
        ASSERT_TRUE(said.has_value()) << c.name;
        const QString message = QString::fromUtf8(*said);
        EXPECT_TRUE(message.startsWith(QStringLiteral("A restauração não foi concluída.")))
            << c.name << ": " << message.toStdString();

        if (c.inProof) {
            EXPECT_TRUE(
                message.contains(QStringLiteral("O banco de dados existente não foi alterado.")))
                << message.toStdString();
            EXPECT_TRUE(message.contains(QStringLiteral("A cópia de verificação ")) &&
                        message.contains(QStringLiteral(" foi removida.")))
                << message.toStdString();
            EXPECT_EQ(fbtest::CountRows(target), TargetRows);
            EXPECT_TRUE(fbtest::Online(target));
            EXPECT_TRUE(Scratches().isEmpty()) << Scratches().join(QLatin1Char(' ')).toStdString();
        } else {
            EXPECT_TRUE(message.contains(QStringLiteral("O banco de dados %1 pode estar "
                                                        "incompleto; ele foi desligado por "
                                                        "completo (shutdown)")
                                             .arg(target)))
                << message.toStdString();
            ExpectShutDown(target);
            const QString copy = Named(message, WholeCopy);
            ASSERT_FALSE(copy.isEmpty()) << message.toStdString();
            EXPECT_EQ(fbtest::CountRows(copy), BackupRows);
            EXPECT_EQ(Scratches(), QStringList{QFileInfo(copy).fileName()});
        }
        for (const QString& left : Scratches()) {
            QFile::remove(folder_->File(left));
        }
        QFile::remove(target);
    }
}
