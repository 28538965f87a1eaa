// With the server's message file taken away (and the server started again, since a running one
// keeps the file it opened), every verbose line reads "can't format message 12:N -- …" and
// carries no argument. A backup, a restore and a proof still give true verdicts: a complete
// backup is complete (its size known from the file), a complete restore is complete, a restore
// from a cut file is not and leaves no database, and a backup is proven with or without its
// counts file. A backup made then keeps no counts it was not told: its counts file says they are
// unknown, or, proven, holds the counts its proof found. The file is put back however the test
// ends; should the test die first, the test command puts it back.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

#include "jobs/BackupCounts.h"
#include "jobs/BackupProof.h"
#include "jobs/SafeBackup.h"
#include "jobs/SafeRestore.h"
#include "support/Firebird.h"
#include "support/SvcProcess.h"

namespace {

constexpr int Rows = 12000;

// The server's message file, wherever the platform's architecture puts it.
QString MessageFile() {
    for (const QFileInfo& arch : QDir(QStringLiteral("/usr/lib")).entryInfoList(QDir::Dirs)) {
        const QString path = arch.filePath() + QStringLiteral("/firebird/3.0/firebird.msg");
        if (QFileInfo::exists(path)) {
            return path;
        }
    }
    return {};
}

// Takes the message file away under a name the test command also knows, and starts the server
// anew; puts it back and starts the server anew when it goes.
class MessageFileAway {
public:
    explicit MessageFileAway(const QString& path)
        : path_(path), away_(path + QStringLiteral(".quorvex-test-away")) {
        moved_ = QFile::rename(path_, away_);
        fbtest::StopServer();
        fbtest::StartServer();
    }
    ~MessageFileAway() {
        if (moved_ && !QFile::rename(away_, path_)) {
            ADD_FAILURE() << "the message file could not be put back from " << away_.toStdString();
        }
        fbtest::StopServer();
        fbtest::StartServer();
    }
    MessageFileAway(const MessageFileAway&) = delete;
    MessageFileAway& operator=(const MessageFileAway&) = delete;
    bool Moved() const { return moved_; }

private:
    QString path_;
    QString away_;
    bool moved_ = false;
};

void Configure(TIBCustomService& service) {
    service.Params().SetValue(QStringLiteral("user_name"), fbtest::User());
    service.Params().SetValue(QStringLiteral("password"), fbtest::Password());
}

struct SvcRun {
    int code = -1;
    QString out;
    QString err;
};

SvcRun RunSvc(const QStringList& arguments) {
    QProcess svc;
    fbtest::StartSvc(svc, arguments);
    EXPECT_TRUE(svc.waitForFinished(300000));
    return {svc.exitCode(), QString::fromUtf8(svc.readAllStandardOutput()),
            QString::fromUtf8(svc.readAllStandardError())};
}

QStringList Backup(ClientBinding& client, const QString& database, const QString& file,
                   SafeBackupResult& result) {
    TIBBackupService backup(client);
    Configure(backup);
    backup.DatabaseName = database;
    backup.BackupFile = QStringList{file};
    SafeBackupPolicy policy;
    policy.fileOnThisComputer = true;
    QStringList lines;
    result = RunSafeBackup(backup, policy, [&](const QString& line) { lines << line; });
    backup.SetActive(false);
    return lines;
}

// Restores `file` into the new database `target`; the notice of a complete restore, or the
// message of one that is not.
QString Restore(ClientBinding& client, const QString& file, const QString& target, bool& complete) {
    TIBRestoreService restore(client);
    Configure(restore);
    restore.BackupFile = QStringList{file};
    restore.DatabaseName = QStringList{target};
    restore.Options = Opt(TRestoreOption::CreateNewDB);
    restore.PageSize = 0;
    try {
        const QString notice = RunCheckedRestore(restore, nullptr);
        complete = true;
        return notice;
    } catch (const ERestoreIncomplete& e) {
        complete = false;
        return e.Message();
    }
}

ProofResult Prove(ClientBinding& client, const QString& file,
                  const std::optional<BackupCounts>& counts) {
    TIBRestoreService restore(client);
    Configure(restore);
    return ProveBackup(restore, file, ProofScratchName(file, QString()), counts, nullptr);
}

}  // namespace

TEST(MessageFileAway, BackupRestoreAndProofGiveTrueVerdicts) {
    REQUIRE_FIREBIRD();
    const QString messageFile = MessageFile();
    ASSERT_FALSE(messageFile.isEmpty()) << "no firebird.msg under /usr/lib/*/firebird/3.0";
    const fbtest::KeepsServerRunning keep;
    const fbtest::ServerFolder folder;
    const QString database = folder.File(QStringLiteral("source.fdb"));
    fbtest::CreateDatabase(database, Rows);
    // Made while the server words its lines: its counts file names every table.
    const QString worded = folder.File(QStringLiteral("worded.gbk"));
    const SvcRun made = RunSvc({QStringLiteral("backup"), database, worded});
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    const std::optional<BackupCounts> counts = ReadBackupCounts(CountsFileFor(worded));
    ASSERT_TRUE(counts && !counts->tables.isEmpty());

    fbtest::RealClient client;
    {
        const MessageFileAway away(messageFile);
        ASSERT_TRUE(away.Moved()) << "the message file cannot be moved: "
                                  << messageFile.toStdString();

        const QString unworded = folder.File(QStringLiteral("unworded.gbk"));
        SafeBackupResult backedUp;
        const QStringList lines = Backup(client, database, unworded, backedUp);
        ASSERT_FALSE(lines.filter(QStringLiteral("can't format message 12:176")).isEmpty())
            << "the server still words its lines: " << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(backedUp.file, unworded);
        EXPECT_GT(backedUp.bytes, 0);
        EXPECT_EQ(backedUp.bytes, QFileInfo(unworded).size());

        ClientBinding& binding = client;
        bool complete = false;
        const QString restored = folder.File(QStringLiteral("restored.fdb"));
        const QString notice = Restore(binding, unworded, restored, complete);
        EXPECT_TRUE(complete) << notice.toStdString();
        EXPECT_EQ(fbtest::CountRows(restored), Rows);

        // A backup cut short ends its restore's output without a word: not complete, and the
        // database the server began is gone.
        const QString cut = folder.File(QStringLiteral("cut.gbk"));
        {
            QFile whole(unworded);
            ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
            QFile part(cut);
            ASSERT_TRUE(part.open(QIODevice::WriteOnly));
            part.write(whole.read(whole.size() / 2));
        }
        const QString cutTarget = folder.File(QStringLiteral("from-cut.fdb"));
        const QString failure = Restore(binding, cut, cutTarget, complete);
        EXPECT_FALSE(complete);
        EXPECT_TRUE(failure.contains(QStringLiteral("incompleto ou danificado")))
            << failure.toStdString();
        EXPECT_TRUE(failure.contains(
            QStringLiteral("O banco de dados incompleto %1 foi removido.").arg(cutTarget)))
            << failure.toStdString();
        EXPECT_FALSE(QFileInfo::exists(cutTarget));

        // Proven against the counts the worded backup wrote, and without any counts.
        const ProofResult withCounts = Prove(binding, worded, counts);
        EXPECT_TRUE(withCounts.proven) << withCounts.failures.join(QLatin1Char('\n')).toStdString();
        const ProofResult withoutCounts = Prove(binding, unworded, std::nullopt);
        EXPECT_TRUE(withoutCounts.proven)
            << withoutCounts.failures.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(Prove(binding, cut, std::nullopt).proven);

        // The same through the command line.
        const SvcRun verify = RunSvc({QStringLiteral("verify"), worded});
        EXPECT_EQ(verify.code, 0) << verify.err.toStdString();
        const SvcRun restore = RunSvc(
            {QStringLiteral("restore"), unworded, folder.File(QStringLiteral("by-svc.fdb"))});
        EXPECT_EQ(restore.code, 0) << restore.err.toStdString();
        EXPECT_EQ(fbtest::CountRows(folder.File(QStringLiteral("by-svc.fdb"))), Rows);

        // The backup job keeps no counts it was not told: a plain backup's counts file says they
        // are unknown (not that there are no tables), and its verify says it could not compare.
        const QString plain = folder.File(QStringLiteral("plain.gbk"));
        const SvcRun plainRun = RunSvc({QStringLiteral("backup"), database, plain});
        EXPECT_EQ(plainRun.code, 0) << plainRun.err.toStdString();
        EXPECT_TRUE(plainRun.out.contains(QStringLiteral(
            "completo, contagens de registros desconhecidas (o servidor não as informou)")))
            << plainRun.out.toStdString();
        const std::optional<BackupCounts> plainCounts = ReadBackupCounts(CountsFileFor(plain));
        ASSERT_TRUE(plainCounts.has_value());
        EXPECT_TRUE(plainCounts->complete);
        EXPECT_TRUE(plainCounts->countsUnknown);
        EXPECT_TRUE(plainCounts->tables.isEmpty());
        const SvcRun verifyPlain = RunSvc({QStringLiteral("verify"), plain});
        EXPECT_EQ(verifyPlain.code, 0) << verifyPlain.err.toStdString();
        EXPECT_TRUE(verifyPlain.out.contains(
            QStringLiteral("O arquivo de contagens %1.counts não tem as contagens de registros do "
                           "backup (o servidor não as informou): as tabelas têm os registros que a "
                           "restauração informou, mas não foi possível compará-los com os que o "
                           "backup gravou.")
                .arg(plain)))
            << verifyPlain.out.toStdString();

        // A proven one is proved without them and keeps the counts its proof found.
        const QString proven = folder.File(QStringLiteral("proven.gbk"));
        const SvcRun provenRun =
            RunSvc({QStringLiteral("backup"), database, proven, QStringLiteral("--verify")});
        EXPECT_EQ(provenRun.code, 0) << provenRun.err.toStdString();
        const std::optional<BackupCounts> provenCounts = ReadBackupCounts(CountsFileFor(proven));
        ASSERT_TRUE(provenCounts.has_value());
        EXPECT_TRUE(provenCounts->proven.isValid());
        EXPECT_FALSE(provenCounts->countsUnknown);
        EXPECT_TRUE(provenCounts->tables.contains({QStringLiteral("ITEMS"), Rows}))
            << FormatBackupCounts(*provenCounts).constData();
    }
    EXPECT_TRUE(QFileInfo::exists(messageFile));
}
