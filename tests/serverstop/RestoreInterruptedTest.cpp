// A replacing restore cut short at the worst moments: the server stopped or killed while it
// rewrites the target, or while it proves the backup, and this program's connections cut (as its
// Ctrl+C handling does). Afterwards the data is whole somewhere the message names.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "jobs/SafeRestore.h"
#include "support/Firebird.h"
#include "support/HardToRestore.h"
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

    static void Configure(TIBRestoreService& restore, const QString& target) {
        restore.Params().SetValue(QStringLiteral("user_name"), fbtest::User());
        restore.Params().SetValue(QStringLiteral("password"), fbtest::Password());
        restore.BackupFile = QStringList{Backup()};
        restore.DatabaseName = QStringList{target};
        restore.Options = Opt(TRestoreOption::NoShadow) | Opt(TRestoreOption::CreateNewDB) |
                          Opt(TRestoreOption::Replace);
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
};

const QString WholeCopy =
    QStringLiteral("Uma cópia completa e verificada do backup está em (.+)\\.");
const QString KeptScratch =
    QStringLiteral("A cópia de verificação (.+) pode ter ficado no servidor");

}  // namespace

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
        const QString target = NewTarget(QString::fromLatin1(c.how) + QStringLiteral(".fdb"));
        const QString message = Interrupted(target, false, c.interrupt);
        fbtest::StartServer();

        EXPECT_TRUE(message.startsWith(QStringLiteral("A restauração não foi concluída.")))
            << c.how;
        const QString copy = Named(message, WholeCopy);
        ASSERT_FALSE(copy.isEmpty()) << c.how << ": " << message.toStdString();
        EXPECT_EQ(fbtest::CountRows(copy), BackupRows) << c.how;
        // What became of the target is said: removed, or not to be used.
        EXPECT_TRUE(
            message.contains(
                QStringLiteral("O banco de dados incompleto %1 foi removido.").arg(target)) ||
            message.contains(
                QStringLiteral("O banco de dados %1 pode estar incompleto").arg(target)))
            << c.how << ": " << message.toStdString();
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

// Ctrl+C cuts this program's connections with fb_shutdown, so the running call fails and nothing
// can be attached any more; the server itself carries on with the restore. It runs in a child
// process, since the client library stays shut down for the rest of the process.
TEST_F(RestoreInterrupted, ConnectionsCutMidPassNameWhatTheyLeave) {
    const struct {
        const char* name;
        bool inProof;
    } cases[] = {{"cut-proof", true}, {"cut-final", false}};
    for (const auto& c : cases) {
        const QString target = NewTarget(QString::fromLatin1(c.name) + QStringLiteral(".fdb"));
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(channel[0]);
            const QString message =
                Interrupted(target, c.inProof, [] { Client().ShutdownConnections(); });
            const QByteArray bytes = message.toUtf8();
            const bool sent = write(channel[1], bytes.constData(),
                                    static_cast<size_t>(bytes.size())) == bytes.size();
            _exit(sent ? 0 : 1);
        }
        close(channel[1]);
        QByteArray received;
        char buffer[4096];
        ssize_t n;
        while ((n = read(channel[0], buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<qsizetype>(n));
        }
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        const QString message = QString::fromUtf8(received);
        EXPECT_TRUE(message.contains(QStringLiteral("connection shutdown")))
            << c.name << ": " << message.toStdString();

        if (c.inProof) {
            EXPECT_TRUE(
                message.contains(QStringLiteral("O banco de dados existente não foi alterado.")))
                << message.toStdString();
            EXPECT_EQ(fbtest::CountRows(target), TargetRows);
            const QString scratch = Named(message, KeptScratch);
            EXPECT_FALSE(scratch.isEmpty()) << message.toStdString();
            EXPECT_EQ(Scratches(), QStringList{QFileInfo(scratch).fileName()});
        } else {
            EXPECT_TRUE(message.contains(
                QStringLiteral("O banco de dados %1 pode estar incompleto").arg(target)))
                << message.toStdString();
            const QString copy = Named(message, WholeCopy);
            ASSERT_FALSE(copy.isEmpty()) << message.toStdString();
            EXPECT_EQ(fbtest::CountRows(copy), BackupRows);
        }
        // The server finishes the restore it was left with before the files go.
        const QString unfinished = c.inProof ? folder_->File(Scratches().value(0)) : target;
        for (int i = 0; i < 60 && !fbtest::Online(unfinished); ++i) {
            QThread::msleep(500);
        }
        for (const QString& left : Scratches()) {
            QFile::remove(folder_->File(left));
        }
        QFile::remove(target);
    }
}
