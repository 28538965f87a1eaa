// The backup and verify jobs against the real server: a cut backup, one whose restore leaves the
// database offline and one whose counts file disagrees with it (or is another database's) are not
// proven, with their reasons; a backup that fails its proof takes no name and leaves an existing
// one as it was; rotation keeps the newest of a series and never touches anything else; one lock
// holds the whole of a backup, however its path is spelt, and nothing planted under the lock's
// name makes a backup wait.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "jobs/BackupCounts.h"
#include "jobs/BackupJob.h"
#include "jobs/VerifyJob.h"
#include "server/ProvenBackupSuite.h"
#include "support/Fifo.h"
#include "support/Printers.h"

namespace {

// Calls `act` whenever a run of the server begins: the backup's, then the proof's.
class AtEveryRun : public JobOutput {
public:
    explicit AtEveryRun(std::function<void()> act) : act_(std::move(act)) {}
    void RunStarts(std::optional<int>) override { act_(); }
    void ServerLine(const QString&) override {}

private:
    std::function<void()> act_;
};

// Runs a shell command as the unprivileged user nobody; its exit status.
int RunAsNobody(const QString& command) {
    QProcess shell;
    shell.start(QStringLiteral("/usr/bin/setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                 command});
    EXPECT_TRUE(shell.waitForFinished(30000));
    return shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
}

QStringList Names(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class BackupJobs : public ProvenBackupSuite {
protected:
    static BackupJobRequest Request(const QString& target, bool prove = false,
                                    std::optional<int> keep = std::nullopt) {
        BackupJobRequest request;
        request.target = target;
        request.prove = prove;
        request.keep = keep;
        return request;
    }

    // Why a verify did not prove its backup: the refusal or the restore's reasons.
    static QString Reasons(const VerifyJobResult& result) {
        return result.refusal + QLatin1Char('\n') + result.proof.failures.join(QLatin1Char('\n'));
    }
};

}  // namespace

TEST_F(BackupJobs, BackupsThatDoNotRestoreWholeAreNotProven) {
    const qint64 size = QFileInfo(Good()).size();
    ASSERT_TRUE(
        RunBackupJob(Offline(), Request(folder_->File(QStringLiteral("offline.gbk")))).complete);
    struct Case {
        QString backup;
        QStringList reasons;
    };
    const Case cases[] = {
        // Cut with no counts file: only the restore can tell.
        {CopyOfGood(QStringLiteral("cut.gbk"), size / 2, nullptr),
         {QStringLiteral("A restauração não foi concluída."),
          QStringLiteral("O banco de dados incompleto %1/cut.gbk.verificacao-")
              .arg(folder_->Path())}},
        // Cut beside its counts file: the size tells at once.
        {CopyOfGood(QStringLiteral("cut-counted.gbk"), size - 4096, [](BackupCounts&) {}),
         {QStringLiteral("O arquivo tem %1 bytes, mas o backup gravou %2")
              .arg(size - 4096)
              .arg(size)}},
        {folder_->File(QStringLiteral("offline.gbk")),
         {QStringLiteral("fora de uso: manutenção exclusiva"),
          QStringLiteral("Índices que ficaram inativos: IX_GUARD.")}},
        {CopyOfGood(QStringLiteral("disagrees.gbk"), size,
                    [](BackupCounts& c) {
                        for (auto& table : c.tables) {
                            if (table.first == QLatin1String("NOTES")) {
                                table.second = 3;
                            }
                        }
                    }),
         {QStringLiteral("Registros: NOTES: 3 registros esperados, 2 encontrados.")}},
        {CopyOfGood(QStringLiteral("incomplete.gbk"), size,
                    [](BackupCounts& c) {
                        c.complete = false;
                        c.proven = QDateTime();
                    }),
         {QStringLiteral("o backup não foi concluído")}},
        {CopyOfGood(QStringLiteral("other.gbk"), size,
                    [](BackupCounts& c) { c.backupName = QStringLiteral("good.gbk"); }),
         {QStringLiteral("é do backup good.gbk")}},
        // The counts file of a backup of another database, under this backup's name and size.
        {CopyOfGood(QStringLiteral("otherdb.gbk"), size,
                    [](BackupCounts& c) { c.database = QStringLiteral("/elsewhere/other.fdb"); }),
         {QStringLiteral("O arquivo de contagens %1/otherdb.gbk.counts é de um backup do banco de "
                         "dados /elsewhere/other.fdb, mas o backup %1/otherdb.gbk é do banco de "
                         "dados %2.")
              .arg(folder_->Path(), Source())}},
    };
    for (const Case& c : cases) {
        const VerifyJobResult result = RunVerifyJob(c.backup);
        EXPECT_FALSE(result.Proven()) << c.backup.toStdString();
        EXPECT_EQ(result.file, c.backup);
        for (const QString& reason : c.reasons) {
            EXPECT_TRUE(Reasons(result).contains(reason)) << Reasons(result).toStdString();
        }
        EXPECT_TRUE(Leftovers(folder_->Path()).isEmpty())
            << Leftovers(folder_->Path()).join(QLatin1Char(' ')).toStdString();
    }

    // A malformed counts file is an error of its own, and nothing is restored.
    const QString malformed = CopyOfGood(QStringLiteral("malformed.gbk"), size, nullptr);
    Write(CountsFileFor(malformed), "quorvex-backup-counts 1\ntable many ITEMS\n");
    const VerifyJobResult result = RunVerifyJob(malformed);
    EXPECT_FALSE(result.Proven());
    EXPECT_TRUE(result.refusal.startsWith(
        QStringLiteral("O arquivo de contagens não pode ser usado: %1: linha 2")
            .arg(CountsFileFor(malformed))))
        << result.refusal.toStdString();
    EXPECT_TRUE(result.proof.scratch.isEmpty());
}

TEST_F(BackupJobs, WithoutACountsFileTheRestoresOwnCountsAreChecked) {
    const QString copy =
        CopyOfGood(QStringLiteral("nocounts.gbk"), QFileInfo(Good()).size(), nullptr);
    const VerifyJobResult result = RunVerifyJob(copy);
    EXPECT_TRUE(result.Proven()) << Reasons(result).toStdString();
    EXPECT_FALSE(result.counts.has_value());
    EXPECT_EQ(result.countsNote, QStringLiteral("Sem arquivo de contagens (%1.counts)").arg(copy));
    EXPECT_TRUE(result.proof.counted);
}

TEST_F(BackupJobs, ABackupThatFailsItsProofTakesNoName) {
    const QString fresh = folder_->File(QStringLiteral("unproven.gbk"));
    BackupJobResult result = RunBackupJob(Offline(), Request(fresh, true));
    EXPECT_FALSE(result.complete);
    ASSERT_TRUE(result.proof.has_value());
    EXPECT_FALSE(result.proof->proven);
    EXPECT_TRUE(result.failure.contains(
        QStringLiteral("nenhum arquivo foi gravado com o nome %1.").arg(fresh)))
        << result.failure.toStdString();
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_FALSE(QFileInfo::exists(CountsFileFor(fresh)));

    // Over an existing backup, the old one stays as it was, with its counts file.
    const QString existing = folder_->File(QStringLiteral("kept.gbk"));
    ASSERT_TRUE(RunBackupJob(Source(), Request(existing)).complete);
    const QByteArray before = Contents(existing);
    const QByteArray countsBefore = Contents(CountsFileFor(existing));
    BackupJobRequest overwrite = Request(existing, true);
    overwrite.overwrite = true;
    result = RunBackupJob(Offline(), overwrite);
    EXPECT_FALSE(result.complete);
    EXPECT_TRUE(
        result.failure.contains(QStringLiteral("o arquivo %1 não foi alterado.").arg(existing)))
        << result.failure.toStdString();
    EXPECT_EQ(Contents(existing), before);
    EXPECT_EQ(Contents(CountsFileFor(existing)), countsBefore);
    EXPECT_TRUE(Leftovers(folder_->Path()).isEmpty())
        << Leftovers(folder_->Path()).join(QLatin1Char(' ')).toStdString();

    // Proven, it replaces the old one, and its counts file says so.
    result = RunBackupJob(Source(), overwrite);
    EXPECT_TRUE(result.complete) << result.failure.toStdString();
    EXPECT_TRUE(ReadBackupCounts(CountsFileFor(existing))->proven.isValid());
}

TEST_F(BackupJobs, KeepLeavesTheNewestOfTheSeriesAndNothingElseIsTouched) {
    const QString folder = NewFolder(QStringLiteral("series"));
    auto name = [&](int day) {
        return QStringLiteral("%1/Q_2026_12_%2.gbk").arg(folder).arg(day, 2, 10, QLatin1Char('0'));
    };
    // Not backups of ours, though their names are of the series or of the folder.
    Write(name(30).replace(QStringLiteral("_12_"), QStringLiteral("_11_")), "not a backup");
    Write(folder + QStringLiteral("/notes.txt"), "keep me");

    for (int day = 1; day <= 5; ++day) {
        const BackupJobResult result = RunBackupJob(Source(), Request(name(day), day == 5, 3));
        ASSERT_TRUE(result.complete) << result.failure.toStdString();
        ASSERT_TRUE(result.rotation.has_value());
        const RotationResult& rotated = *result.rotation;
        EXPECT_EQ(rotated.plan.keep.size(), std::min(day, 3));
        EXPECT_EQ(rotated.removed.size(), day > 3 ? 1 : 0);
        EXPECT_TRUE(rotated.failures.isEmpty())
            << rotated.failures.join(QLatin1Char(' ')).toStdString();
    }
    const QStringList expected =
        QStringList{QStringLiteral("Q_2026_11_30.gbk"),        QStringLiteral("Q_2026_12_03.gbk"),
                    QStringLiteral("Q_2026_12_03.gbk.counts"), QStringLiteral("Q_2026_12_04.gbk"),
                    QStringLiteral("Q_2026_12_04.gbk.counts"), QStringLiteral("Q_2026_12_05.gbk"),
                    QStringLiteral("Q_2026_12_05.gbk.counts"), QStringLiteral("notes.txt")};
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);

    // A failing backup deletes nothing, whatever keep says.
    const BackupJobResult failing = RunBackupJob(Offline(), Request(name(6), true, 1));
    EXPECT_FALSE(failing.complete);
    EXPECT_FALSE(failing.rotation.has_value());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

TEST_F(BackupJobs, TwoSpellingsOfOneBackupAreOneLockFromTheBackupToItsLastFile) {
    const QString folder = NewFolder(QStringLiteral("spelt"));
    const QString link = folder_->File(QStringLiteral("spelt-link"));
    ASSERT_EQ(symlink(QFile::encodeName(folder).constData(), QFile::encodeName(link).constData()),
              0);
    const QString target = folder + QStringLiteral("/q.gbk");
    const QString otherSpelling = link + QStringLiteral("/q.gbk");
    // What a run killed while it wrote and then proved the file left behind.
    const QStringList leftByAKilledRun = {QStringLiteral("q.gbk.a-provar"),
                                          QStringLiteral("q.gbk.a-provar.incompleto-k1ll3d")};
    for (const QString& name : leftByAKilledRun) {
        Write(folder + QLatin1Char('/') + name, "cut short");
    }

    // While the first is written and while it is proved, a proven backup and then a plain one
    // (as the window makes) into the same file by the other spelling.
    QStringList refusals;
    bool secondProves = true;
    AtEveryRun second([&] {
        const BackupJobResult result = RunBackupJob(Source(), Request(otherSpelling, secondProves));
        secondProves = false;
        EXPECT_FALSE(result.complete);
        EXPECT_FALSE(result.proof.has_value());
        refusals << result.failure;
    });
    TIBBackupService backup(Client());
    SignIn(backup);
    backup.DatabaseName = Source();
    const BackupJobResult first =
        BackupJob(Client(), SystemTime(), second).Run(backup, Request(target, true));
    ASSERT_TRUE(first.complete) << first.failure.toStdString();
    ASSERT_TRUE(first.proof.has_value());
    EXPECT_TRUE(first.proof->proven);
    QStringList removed = first.stale.removed;
    removed.sort();
    EXPECT_EQ(removed, leftByAKilledRun);

    const QString busy = QStringLiteral(
                             "Outro backup está gravando o arquivo %1 neste momento; este backup "
                             "não foi feito.")
                             .arg(otherSpelling);
    EXPECT_EQ(refusals, QStringList({busy, busy}));
    const std::optional<BackupCounts> counts = ReadBackupCounts(CountsFileFor(target));
    ASSERT_TRUE(counts.has_value());
    EXPECT_TRUE(counts->proven.isValid());
    EXPECT_EQ(counts->size, QFileInfo(target).size());
    EXPECT_EQ(counts->database, Source());
    EXPECT_EQ(Names(folder),
              QStringList({QStringLiteral("q.gbk"), QStringLiteral("q.gbk.counts")}));
}

TEST_F(BackupJobs, AFifoAnotherUserPlantsUnderTheLocksNameIsRefusedAtOnceAndLeftAlone) {
    // A folder where every user may write, as the server's backups often are.
    const QString folder = NewFolder(QStringLiteral("planted"));
    const QString target = folder + QStringLiteral("/q.gbk");
    const QString lockFile = target + QStringLiteral(".trava");
    ASSERT_EQ(RunAsNobody(QStringLiteral("mkfifo '%1'").arg(lockFile)), 0);
    struct stat planted {};
    ASSERT_EQ(lstat(QFile::encodeName(lockFile).constData(), &planted), 0);

    for (const bool prove : {false, true}) {
        SCOPED_TRACE(prove ? "proven" : "plain");
        BackupJobResult result;
        ExpectNoWait(lockFile, [&] { result = RunBackupJob(Source(), Request(target, prove)); });
        EXPECT_FALSE(result.complete);
        EXPECT_EQ(result.failure,
                  QStringLiteral("Não foi possível reservar o arquivo de backup %1 (%2: não é um "
                                 "arquivo comum, não é uma trava deste programa; remova-o); o "
                                 "backup não foi feito.")
                      .arg(target, lockFile));
        EXPECT_TRUE(result.stale.removed.isEmpty());
        EXPECT_EQ(Names(folder), QStringList{QStringLiteral("q.gbk.trava")});
        struct stat after {};
        ASSERT_EQ(lstat(QFile::encodeName(lockFile).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_TRUE(S_ISFIFO(after.st_mode));
    }
}
