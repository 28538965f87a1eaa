// A replacing restore of a database on this computer restores once and swaps the proven scratch
// into the target's place: the backup's rows, online, the old file's owner and mode, nothing left
// beside it. While it swaps, a client meets the shut-down database, and another replace of the
// same database is refused. A target the swap cannot carry whole is restored over instead, and
// the restore says why.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "jobs/BackupCounts.h"
#include "jobs/BackupLock.h"
#include "jobs/DatabaseState.h"
#include "jobs/SafeRestore.h"
#include "server/CliRun.h"
#include "support/Firebird.h"
#include "support/RealServerSuite.h"
#include "support/SwapChecks.h"

namespace {

constexpr int BackupRows = 20000;
constexpr int TargetRows = 300;

class SwapRestore : public RealServerSuite {
protected:
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        const QString source = folder_->File(QStringLiteral("source.fdb"));
        fbtest::CreateDatabase(source, BackupRows);
        // Made by our backup, so the backup has its counts file.
        ASSERT_EQ(RunCli(Client(), {QStringLiteral("backup"), source, Backup()}).code, 0);
        fbtest::ShareWithTests(Backup());
        // The server keeps a lingering database open after its last detach, also one restored
        // from its backup.
        const QString lingering = folder_->File(QStringLiteral("lingering.fdb"));
        fbtest::CreateDatabase(lingering, BackupRows);
        fbtest::Isql(QStringLiteral("localhost:") + lingering, Linger());
        ASSERT_EQ(RunCli(Client(), {QStringLiteral("backup"), lingering, LingeringBackup()}).code,
                  0);
    }

    static QString Backup() { return folder_->File(QStringLiteral("source.gbk")); }
    static QString LingeringBackup() { return folder_->File(QStringLiteral("lingering.gbk")); }
    static QString Linger() {
        return QStringLiteral("ALTER DATABASE SET LINGER TO 60;\nCOMMIT;\n");
    }

    // The name under which the server has the database at `path` open.
    static QString NameInServer(const QString& path) {
        const QString output =
            fbtest::Isql(QStringLiteral("localhost:") + path,
                         QStringLiteral("SELECT '<' || TRIM(MON$DATABASE_NAME) || '>' FROM "
                                        "MON$DATABASE;\n"));
        const qsizetype open = output.indexOf(QLatin1Char('<'));
        return output.mid(open + 1, output.indexOf(QLatin1Char('>')) - open - 1);
    }

    static QString NewTarget(const QString& name) {
        const QString path = folder_->File(name);
        fbtest::CreateDatabase(path, TargetRows);
        return path;
    }

    struct Run {
        QString notice;
        QString failure;  // the message of a restore that was not concluded
        std::vector<SwapStep> steps;
        int restores = 0;  // databases the server created
    };

    // Replaces `target` with `backup` through the checked restore, calling `atStep` after each step
    // of a swap and `onLine` with each server line.
    static Run Replace(const QString& target, const QString& backup = Backup(),
                       const std::function<void(SwapStep)>& atStep = nullptr,
                       const std::function<void(const QString&)>& onLine = nullptr) {
        TIBRestoreService restore(Client());
        fbtest::ConfigureRestore(restore, backup, target,
                                 Opt(TRestoreOption::NoShadow) | Opt(TRestoreOption::CreateNewDB) |
                                     Opt(TRestoreOption::Replace));
        Run run;
        try {
            run.notice = RunCheckedRestore(
                restore,
                [&](const QString& line) {
                    if (line.contains(QStringLiteral("created database "))) {
                        ++run.restores;
                    }
                    if (onLine) {
                        onLine(line);
                    }
                },
                [&](SwapStep step) {
                    run.steps.push_back(step);
                    if (atStep) {
                        atStep(step);
                    }
                });
        } catch (const ERestoreIncomplete& e) {
            run.failure = e.Message();
        }
        return run;
    }

    static DatabaseState State(const QString& path) {
        return ReadDatabaseState(Client(), QStringLiteral("localhost:") + path, fbtest::User(),
                                 fbtest::Password());
    }

    static QStringList Left() { return fbtest::LeftBeside(folder_->Path()); }

    static std::optional<struct stat> Stat(const QString& path) {
        struct stat info {};
        if (lstat(QFile::encodeName(path).constData(), &info) != 0) {
            return std::nullopt;
        }
        return info;
    }

    static bool Immutable(const QString& path, bool on) {
        return QProcess::execute(QStringLiteral("/usr/bin/chattr"),
                                 {on ? QStringLiteral("+i") : QStringLiteral("-i"), path}) == 0;
    }
};

const std::vector<SwapStep> AllSteps = {SwapStep::Proven,    SwapStep::ShutDown, SwapStep::Linked,
                                        SwapStep::Exchanged, SwapStep::Checked,  SwapStep::Removed};

}  // namespace

TEST_F(SwapRestore, AReplaceBySwapGivesTheBackupInOneRestoreAndKeepsTheOwner) {
    const passwd* nobody = getpwnam("nobody");
    const group* server = getgrnam("firebird");
    if (geteuid() != 0 || nobody == nullptr || server == nullptr) {
        GTEST_SKIP() << "needs root, to give the target another owner";
    }
    const struct {
        const char* name;
        bool present;
    } cases[] = {{"owned", true}, {"absent", false}};
    for (const auto& c : cases) {
        const QString target = folder_->File(QString::fromLatin1(c.name) + QStringLiteral(".fdb"));
        std::optional<struct stat> old;
        if (c.present) {
            NewTarget(QFileInfo(target).fileName());
            // A shutdown must close a lingering database all the same.
            fbtest::Isql(QStringLiteral("localhost:") + target, Linger());
            // Another owner, whom the server reaches through its group.
            const QByteArray native = QFile::encodeName(target);
            ASSERT_EQ(chown(native.constData(), nobody->pw_uid, server->gr_gid), 0);
            ASSERT_EQ(chmod(native.constData(), 0664), 0);
            old = Stat(target);
        }
        bool looked = false;
        const Run run = Replace(target, LingeringBackup(), [&](SwapStep step) {
            if (step == SwapStep::ShutDown && c.present) {
                // Whoever attaches meets the shut-down database, and the server has let go of
                // both files before any name changes.
                const DatabaseState state = State(target);
                EXPECT_FALSE(state.read) << c.name;
                EXPECT_TRUE(state.offlineReason.contains(QStringLiteral("shutdown")))
                    << state.offlineReason.toStdString();
                EXPECT_EQ(fbtest::CountRows(target), -1) << c.name;
                EXPECT_FALSE(fbtest::ServerHoldsOpen(target)) << c.name;
            }
            if (step == SwapStep::ShutDown) {
                for (const QString& scratch : Left()) {
                    EXPECT_FALSE(fbtest::ServerHoldsOpen(folder_->File(scratch))) << c.name;
                }
            }
            if (step == SwapStep::Exchanged) {
                // Until it is brought online, the new database refuses attachments too.
                EXPECT_EQ(fbtest::CountRows(target), -1) << c.name;
            }
            if (step == SwapStep::Checked) {
                EXPECT_EQ(fbtest::CountRows(target), BackupRows) << c.name;
                looked = true;
            }
        });
        ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString();
        EXPECT_TRUE(run.notice.isEmpty()) << run.notice.toStdString();
        EXPECT_TRUE(looked) << c.name;
        EXPECT_EQ(run.restores, 1) << c.name;
        if (c.present) {
            EXPECT_EQ(run.steps, AllSteps) << c.name;
        } else {
            EXPECT_EQ(run.steps, (std::vector<SwapStep>{SwapStep::Proven, SwapStep::ShutDown,
                                                        SwapStep::Exchanged, SwapStep::Checked,
                                                        SwapStep::Removed}))
                << c.name;
        }
        EXPECT_EQ(fbtest::CountRows(target), BackupRows) << c.name;
        EXPECT_TRUE(State(target).online) << c.name;
        // The server knows it by its own name, not by the scratch's.
        EXPECT_EQ(NameInServer(target), target) << c.name;
        EXPECT_TRUE(Left().isEmpty()) << Left().join(QLatin1Char(' ')).toStdString();
        if (old) {
            const std::optional<struct stat> now = Stat(target);
            ASSERT_TRUE(now);
            EXPECT_NE(now->st_ino, old->st_ino);
            EXPECT_EQ(now->st_uid, old->st_uid);
            EXPECT_EQ(now->st_gid, old->st_gid);
            EXPECT_EQ(now->st_mode & 07777, old->st_mode & 07777);
        }
    }
}

TEST_F(SwapRestore, ATargetTheSwapCannotCarryIsRestoredOverAndTheRestoreSaysWhy) {
    const QString real = NewTarget(QStringLiteral("real.fdb"));
    const struct {
        const char* name;
        QString script;  // made on the target
        bool link;       // the target's name is a link to `real`
        QString why;
    } cases[] = {
        {"shadowed",
         QStringLiteral("CREATE SHADOW 1 '%1';\nCOMMIT;\n")
             .arg(folder_->File(QStringLiteral("shadowed.shd"))),
         false,
         QStringLiteral("o banco de dados tem sombra (shadow) em %1")
             .arg(folder_->File(QStringLiteral("shadowed.shd")))},
        {"continued",
         QStringLiteral("ALTER DATABASE ADD FILE '%1' STARTING AT 2000;\nCOMMIT;\n")
             .arg(folder_->File(QStringLiteral("continued.fd2"))),
         false,
         QStringLiteral("o banco de dados tem arquivos secundários (%1)")
             .arg(folder_->File(QStringLiteral("continued.fd2")))},
        {"linked",
         {},
         true,
         QStringLiteral("%1 é um link simbólico").arg(folder_->File(QStringLiteral("linked.fdb")))},
    };
    for (const auto& c : cases) {
        const QString target = folder_->File(QString::fromLatin1(c.name) + QStringLiteral(".fdb"));
        if (c.link) {
            ASSERT_TRUE(QFile::link(real, target));
        } else {
            NewTarget(QFileInfo(target).fileName());
            fbtest::Isql(QStringLiteral("localhost:") + target, c.script);
        }
        const Run run = Replace(target);
        ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString();
        EXPECT_EQ(run.notice, QStringLiteral("O banco de dados %1 foi substituído por uma segunda "
                                             "restauração, não pela troca de arquivos: %2.")
                                  .arg(target, c.why));
        EXPECT_TRUE(run.steps.empty()) << c.name;
        EXPECT_EQ(run.restores, 2) << c.name;
        EXPECT_EQ(fbtest::CountRows(target), BackupRows) << c.name;
        EXPECT_TRUE(State(target).online) << c.name;
        EXPECT_TRUE(Left().isEmpty()) << Left().join(QLatin1Char(' ')).toStdString();
    }
}

// Another replace of the database, by any spelling of its name, is refused while one runs; a
// backup of it meets the shut-down database.
TEST_F(SwapRestore, WhileTheSwapRunsAnotherReplaceIsRefusedAndABackupMeetsTheShutdown) {
    const QString target = NewTarget(QStringLiteral("busy.fdb"));
    const QString otherSpelling = folder_->Path() + QStringLiteral("/./busy.fdb");
    bool refused = false;
    CliRun backup;
    const Run run = Replace(target, Backup(), [&](SwapStep step) {
        if (step == SwapStep::Proven) {
            TIBRestoreService second(Client());
            fbtest::ConfigureRestore(
                second, Backup(), otherSpelling,
                Opt(TRestoreOption::CreateNewDB) | Opt(TRestoreOption::Replace));
            try {
                RunCheckedRestore(second, nullptr);
            } catch (const EFileLockRefused& e) {
                refused = e.WhyRefused() == EFileLockRefused::Reason::Busy;
                EXPECT_TRUE(e.Message().startsWith(
                    QStringLiteral("Outra restauração está substituindo o banco de dados")))
                    << e.what();
            }
        }
        if (step == SwapStep::ShutDown) {
            backup = RunCli(Client(), {QStringLiteral("backup"), target,
                                       folder_->File(QStringLiteral("busy.gbk"))});
        }
    });
    ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString();
    EXPECT_TRUE(refused);
    EXPECT_EQ(backup.code, 1);
    EXPECT_TRUE(backup.err.contains(QStringLiteral("shutdown"))) << backup.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder_->File(QStringLiteral("busy.gbk"))));
    EXPECT_EQ(fbtest::CountRows(target), BackupRows);
    // Refused, the second run left nothing either.
    EXPECT_TRUE(Left().isEmpty()) << Left().join(QLatin1Char(' ')).toStdString();
}

// A rename refused (the folder made immutable at a step, and mutable again once the swap gives
// up): the old database is back under its name, online, and the backup is restored over it.
TEST_F(SwapRestore, ARefusedRenameLeavesTheDatabaseAndRestoresOverIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make a folder immutable";
    }
    const struct {
        const char* name;
        SwapStep at;
        QString says;
    } cases[] = {
        {"link", SwapStep::Proven, QStringLiteral("não pôde ser dado ao banco de dados atual")},
        {"exchange", SwapStep::Linked, QStringLiteral("não puderam trocar de nome")},
    };
    for (const auto& c : cases) {
        const QString target =
            NewTarget(QStringLiteral("refused-%1.fdb").arg(QString::fromLatin1(c.name)));
        bool immutable = false;
        const Run run = Replace(target, Backup(), [&](SwapStep step) {
            if (step == c.at) {
                immutable = Immutable(folder_->Path(), true);
            }
            if (step == SwapStep::GivingUp && immutable) {
                EXPECT_TRUE(Immutable(folder_->Path(), false));
            }
        });
        if (!immutable) {
            GTEST_SKIP() << "this file system cannot make a folder immutable";
        }
        ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString();
        EXPECT_TRUE(run.notice.startsWith(
            QStringLiteral("O banco de dados %1 foi substituído por uma segunda restauração, "
                           "porque a troca de arquivos não deu certo: ")
                .arg(target)))
            << run.notice.toStdString();
        EXPECT_TRUE(run.notice.contains(c.says)) << run.notice.toStdString();
        EXPECT_EQ(run.steps.back(), SwapStep::GivingUp) << c.name;
        EXPECT_EQ(run.restores, 2) << c.name;
        EXPECT_EQ(fbtest::CountRows(target), BackupRows) << c.name;
        EXPECT_TRUE(Left().isEmpty()) << Left().join(QLatin1Char(' ')).toStdString();
    }
}

// A backup whose counts file says it wrote more records than its restore gives never replaces
// the database.
TEST_F(SwapRestore, ARestoreShortOfTheBackupsCountsReplacesNothing) {
    const QString target = NewTarget(QStringLiteral("short.fdb"));
    const QString backup = folder_->File(QStringLiteral("short.gbk"));
    ASSERT_TRUE(QFile::copy(Backup(), backup));
    std::optional<BackupCounts> counts = ReadBackupCounts(CountsFileFor(Backup()));
    ASSERT_TRUE(counts);
    counts->backupName = QStringLiteral("short.gbk");
    for (auto& [table, records] : counts->tables) {
        if (table == QStringLiteral("ITEMS")) {
            ++records;
        }
    }
    WriteBackupCounts(CountsFileFor(backup), *counts);

    const Run run = Replace(target, backup);
    EXPECT_TRUE(run.failure.contains(
        QStringLiteral("A restauração não deu os registros que o backup gravou:\rRegistros: "
                       "ITEMS: %1 registros esperados, %2 encontrados.")
            .arg(BackupRows + 1)
            .arg(BackupRows)))
        << run.failure.toStdString();
    EXPECT_TRUE(
        run.failure.contains(QStringLiteral("O banco de dados existente não foi alterado.")))
        << run.failure.toStdString();
    EXPECT_TRUE(run.steps.empty());
    EXPECT_EQ(fbtest::CountRows(target), TargetRows);
    EXPECT_TRUE(Left().isEmpty()) << Left().join(QLatin1Char(' ')).toStdString();
}
