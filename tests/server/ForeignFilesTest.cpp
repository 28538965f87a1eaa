// Another local user who may write in the target's folder plants links under scratch names, to a
// database in a folder that user cannot even read. No restore or proof of ours ever drops, replaces
// or shuts down what it did not create.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "jobs/BackupProof.h"
#include "jobs/SafeRestore.h"
#include "support/Firebird.h"
#include "support/RealServerSuite.h"

namespace {

constexpr int BackupRows = 3000;
constexpr int TargetRows = 300;
constexpr int VictimRows = 77;

class ForeignFiles : public RealServerSuite {
protected:
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        const QString source = folder_->File(QStringLiteral("source.fdb"));
        fbtest::CreateDatabase(source, BackupRows);
        fbtest::Gbak({QStringLiteral("-b"), QStringLiteral("localhost:") + source, Backup()});
        // The server's own folder for a database nobody else may read.
        const QByteArray closed = QFile::encodeName(Closed());
        ASSERT_EQ(mkdir(closed.constData(), 0770), 0);
        if (const passwd* fb = getpwnam("firebird")) {
            ASSERT_EQ(chown(closed.constData(), fb->pw_uid, fb->pw_gid), 0);
        }
        chmod(closed.constData(), 0770);
        fbtest::CreateDatabase(Victim(), VictimRows);
    }

    void SetUp() override {
        RealServerSuite::SetUp();
        if (geteuid() != 0 || getpwnam("nobody") == nullptr) {
            GTEST_SKIP() << "needs root, to act as the user nobody";
        }
    }

    static QString Backup() { return folder_->File(QStringLiteral("source.gbk")); }
    static QString Closed() { return folder_->File(QStringLiteral("fechada")); }
    static QString Victim() { return Closed() + QStringLiteral("/vitima.fdb"); }

    // Runs as the user nobody, in a child process: `links` are made to point at the victim.
    // Returns whether that user could read the closed folder (it must not).
    static bool PlantAsNobody(const std::vector<QByteArray>& links) {
        const QByteArray victim = QFile::encodeName(Victim());
        const QByteArray closed = QFile::encodeName(Closed());
        const passwd* nobody = getpwnam("nobody");
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        const pid_t child = fork();
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
                _exit(3);
            }
            for (const QByteArray& link : links) {
                if (symlink(victim.constData(), link.constData()) != 0) {
                    _exit(4);
                }
            }
            DIR* dir = opendir(closed.constData());
            _exit(dir == nullptr ? 0 : 5);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the user nobody could not plant, or could read";
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    static void Configure(TIBRestoreService& restore, const QString& target, bool replace) {
        fbtest::ConfigureRestore(
            restore, Backup(), target,
            Opt(TRestoreOption::CreateNewDB) | (replace ? Opt(TRestoreOption::Replace) : 0));
        restore.PageSize = 0;
    }

    static void ExpectVictimWhole() {
        EXPECT_TRUE(QFileInfo::exists(Victim()));
        EXPECT_EQ(fbtest::CountRows(Victim()), VictimRows);
    }
};

}  // namespace

// The probe: links under every name the replace's scratch once took (the target, ".verificacao-"
// and the time in milliseconds in base 36) for the next minute. The names are not foreseeable any
// more; the replace goes through, and the links and what they point at stay.
TEST_F(ForeignFiles, LinksUnderForeseenScratchNamesCostNothing) {
    const QString target = folder_->File(QStringLiteral("alvo.fdb"));
    fbtest::CreateDatabase(target, TargetRows);
    std::vector<QByteArray> links;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (qint64 ms = now; ms < now + 60000; ++ms) {
        links.push_back(
            QFile::encodeName(target + QStringLiteral(".verificacao-") + QString::number(ms, 36)));
    }
    ASSERT_TRUE(PlantAsNobody(links));

    TIBRestoreService restore(Client());
    Configure(restore, target, true);
    EXPECT_NO_THROW(RunCheckedRestore(restore, nullptr));
    EXPECT_EQ(fbtest::CountRows(target), BackupRows);
    ExpectVictimWhole();
    EXPECT_TRUE(QFileInfo(QFile::decodeName(links.front())).isSymLink());
    EXPECT_TRUE(QFileInfo(QFile::decodeName(links.back())).isSymLink());
    for (const QByteArray& link : links) {
        unlink(link.constData());
    }
    QFile::remove(target);
}

// Had the name been foreseen: a proof refuses a name where anything is, and a restore that the
// server refuses because something is there ("already exists", through the link) drops nothing,
// and names what is there.
TEST_F(ForeignFiles, AnythingAtTheNameIsNamedAndNeverTouched) {
    const QString scratch = folder_->File(QStringLiteral("prova.fdb"));
    const QString fresh = folder_->File(QStringLiteral("novo.fdb"));
    ASSERT_TRUE(PlantAsNobody({QFile::encodeName(scratch), QFile::encodeName(fresh)}));

    TIBRestoreService proof(Client());
    Configure(proof, scratch, false);
    const ProofResult result = ProveBackup(proof, Backup(), scratch, std::nullopt, nullptr);
    EXPECT_FALSE(result.proven);
    EXPECT_FALSE(result.scratchDropped);
    EXPECT_TRUE(result.scratchLeft.isEmpty());
    EXPECT_TRUE(result.failures.join(QLatin1Char('\n')).contains(scratch))
        << result.failures.join(QLatin1Char('\n')).toStdString();

    TIBRestoreService restore(Client());
    Configure(restore, fresh, false);
    try {
        RunCheckedRestore(restore, nullptr);
        ADD_FAILURE() << "a restore onto a link to another database was reported complete";
    } catch (const ERestoreIncomplete& e) {
        EXPECT_TRUE(e.Message().contains(
            QStringLiteral("Existe um banco de dados em %1, que esta restauração não confirmou "
                           "ter criado: ele não foi removido nem desligado.")
                .arg(fresh)))
            << e.what();
    } catch (const EIBError& e) {
        ADD_FAILURE() << "the server refused at once: " << e.what();
    }

    ExpectVictimWhole();
    for (const QString& link : {scratch, fresh}) {
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
        QFile::remove(link);
    }
}
