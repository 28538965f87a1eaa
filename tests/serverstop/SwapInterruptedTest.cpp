// A replace by a swap of files cut short at each of its steps: the server stopped (and started
// again while the program waits for it, or only after it has given up), the server killed, this
// program's connections cut (as its Ctrl+C handling does). Afterwards the database is whole under
// the target's name, the old one or the new one, or the message names where each whole database
// is; nothing else is left beside the target.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "jobs/SafeRestore.h"
#include "support/Firebird.h"
#include "support/HardToRestore.h"
#include "support/InChild.h"
#include "support/RealServerSuite.h"
#include "support/SwapChecks.h"

namespace {

constexpr int BackupRows = 20000;
constexpr int TargetRows = 300;

const SwapStep Steps[] = {SwapStep::Proven, SwapStep::ShutDown, SwapStep::Linked,
                          SwapStep::Exchanged, SwapStep::Checked};

const char* StepName(SwapStep step) {
    switch (step) {
        case SwapStep::Proven:
            return "proven";
        case SwapStep::ShutDown:
            return "shutdown";
        case SwapStep::Linked:
            return "linked";
        case SwapStep::Exchanged:
            return "exchanged";
        case SwapStep::Checked:
            return "checked";
        case SwapStep::Removed:
            return "removed";
        case SwapStep::GivingUp:
            return "giving-up";
    }
    return "?";
}

class SwapInterrupted : public RealServerSuite {
protected:
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        const QString source = folder_->File(QStringLiteral("source.fdb"));
        fbtest::CreateDatabase(source, BackupRows);
        fbtest::Gbak({QStringLiteral("-b"), QStringLiteral("localhost:") + source, Backup()});
    }

    static QString Backup() { return folder_->File(QStringLiteral("source.gbk")); }

    static QString NewTarget(const QString& name) {
        const QString path = folder_->File(name);
        fbtest::CreateDatabase(path, TargetRows);
        return path;
    }

    struct Outcome {
        bool concluded = false;
        QString message;  // the failure's, or the notice of a concluded restore
    };

    // Replaces `target` with the backup, calling `interrupt` once, after the step `at`, and
    // `atStep` after every step.
    static Outcome Replace(const QString& target, SwapStep at,
                           const std::function<void()>& interrupt,
                           const std::function<void(SwapStep)>& atStep = nullptr) {
        TIBRestoreService restore(Client());
        fbtest::ConfigureRestore(restore, Backup(), target,
                                 Opt(TRestoreOption::NoShadow) | Opt(TRestoreOption::CreateNewDB) |
                                     Opt(TRestoreOption::Replace));
        bool interrupted = false;
        Outcome outcome;
        try {
            outcome.message = RunCheckedRestore(restore, nullptr, [&](SwapStep step) {
                if (step == at && !interrupted) {
                    interrupted = true;
                    interrupt();
                }
                if (atStep) {
                    atStep(step);
                }
            });
            outcome.concluded = true;
        } catch (const ERestoreIncomplete& e) {
            outcome.message = e.Message();
        }
        EXPECT_TRUE(interrupted) << StepName(at);
        return outcome;
    }

    // With the server running: the target holds the backup's rows after a concluded restore;
    // after a failed one, every database the message names is whole. Whatever is left beside the
    // target is named; it is removed afterwards.
    static void ExpectNothingLost(const QString& target, const Outcome& outcome, const char* how) {
        if (outcome.concluded) {
            EXPECT_EQ(fbtest::CountRows(target), BackupRows) << how;
        } else {
            EXPECT_TRUE(
                outcome.message.startsWith(QStringLiteral("A restauração não foi concluída.")))
                << how << ": " << outcome.message.toStdString();
            fbtest::ExpectWholeWhereSaid(Client(), outcome.message, BackupRows, TargetRows);
        }
        for (const QString& left : fbtest::LeftBeside(folder_->Path())) {
            EXPECT_TRUE(outcome.message.contains(folder_->File(left)))
                << how << ": " << left.toStdString() << "\n"
                << outcome.message.toStdString();
            QFile::remove(folder_->File(left));
        }
    }
};

}  // namespace

// The server comes back a little later, while the program waits for it; or its guardian starts
// a new one at once.
TEST_F(SwapInterrupted, TheServerGoingAwayAtAnyStepLosesNothing) {
    const struct {
        const char* how;
        void (*interrupt)();
    } ways[] = {
        {"stopped", fbtest::StopServer},
        {"killed", fbtest::KillServer},
    };
    for (const auto& way : ways) {
        for (const SwapStep step : Steps) {
            fbtest::KeepsServerRunning keep;
            const std::string how = std::string(way.how) + " after " + StepName(step);
            const QString target = NewTarget(
                QStringLiteral("%1-%2.fdb")
                    .arg(QString::fromLatin1(way.how), QString::fromLatin1(StepName(step))));
            std::thread restart;
            const Outcome outcome = Replace(target, step, [&] {
                way.interrupt();
                restart = std::thread([] {
                    QThread::sleep(3);
                    fbtest::StartServer();
                });
            });
            restart.join();
            ExpectNothingLost(target, outcome, how.c_str());
            // The program waited for the server: the swap was undone or done.
            if (!outcome.concluded) {
                EXPECT_TRUE(outcome.message.contains(
                    QStringLiteral("O banco de dados existente %1 não foi alterado.").arg(target)))
                    << how << ": " << outcome.message.toStdString();
                EXPECT_EQ(fbtest::CountRows(target), TargetRows) << how;
            }
        }
    }
}

// The server stays away longer than the program waits for it. Before the exchange (the server
// stopped once both databases are shut down, and a rename refused), the target keeps the old
// database, perhaps shut down, and the scratch is the named whole copy; after it, the target holds
// the new database, perhaps shut down, and the old one is named.
TEST_F(SwapInterrupted, TheServerGoneForGoodLeavesBothDatabasesNamed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make a folder immutable";
    }
    const struct {
        SwapStep step;
        bool refuseRenames;
        QString says;
    } cases[] = {
        {SwapStep::ShutDown, true,
         QStringLiteral("não foi alterado, mas pode ter ficado desligado")},
        {SwapStep::Exchanged, false, QStringLiteral("já é o restaurado")},
    };
    for (const auto& c : cases) {
        fbtest::KeepsServerRunning keep;
        const QString target =
            NewTarget(QStringLiteral("gone-%1.fdb").arg(QString::fromLatin1(StepName(c.step))));
        bool immutable = false;
        auto mutableAgain = [&] {
            if (immutable) {
                immutable = QProcess::execute(QStringLiteral("/usr/bin/chattr"),
                                              {QStringLiteral("-i"), folder_->Path()}) != 0;
            }
        };
        const Outcome outcome = Replace(
            target, c.step,
            [&] {
                fbtest::StopServer();
                if (c.refuseRenames) {
                    immutable = QProcess::execute(QStringLiteral("/usr/bin/chattr"),
                                                  {QStringLiteral("+i"), folder_->Path()}) == 0;
                }
            },
            [&](SwapStep step) {
                if (step == SwapStep::GivingUp) {
                    mutableAgain();
                }
            });
        mutableAgain();
        fbtest::StartServer();
        if (c.refuseRenames && outcome.concluded) {
            GTEST_SKIP() << "this file system cannot make a folder immutable";
        }
        ASSERT_FALSE(outcome.concluded) << StepName(c.step);
        EXPECT_TRUE(outcome.message.contains(c.says))
            << StepName(c.step) << ": " << outcome.message.toStdString();
        const QStringList named =
            fbtest::ExpectWholeWhereSaid(Client(), outcome.message, BackupRows, TargetRows);
        EXPECT_EQ(named.size(), 2) << outcome.message.toStdString();
        ExpectNothingLost(target, outcome, StepName(c.step));
    }
}

// Ctrl+C cuts this program's connections with fb_shutdown. Before the exchange the swap is undone
// and the scratch dropped; from the exchange on, the swap is finished. It runs in a child
// process, as the program's own stop does.
TEST_F(SwapInterrupted, ConnectionsCutAtAnyStepLoseNothing) {
    for (const SwapStep step : Steps) {
        const QString target =
            NewTarget(QStringLiteral("cut-%1.fdb").arg(QString::fromLatin1(StepName(step))));
        const std::optional<QByteArray> said = fbtest::RunInChild([&] {
            const Outcome outcome = Replace(target, step, [] { Client().ShutdownConnections(); });
            return (outcome.concluded ? QByteArray("1") : QByteArray("0")) +
                   outcome.message.toUtf8();
        });
        ASSERT_TRUE(said.has_value()) << StepName(step);
        const QByteArray& received = *said;
        ASSERT_FALSE(received.isEmpty()) << StepName(step);
        const Outcome outcome{received.startsWith('1'), QString::fromUtf8(received.mid(1))};

        const bool exchanged = step == SwapStep::Exchanged || step == SwapStep::Checked;
        EXPECT_EQ(outcome.concluded, exchanged)
            << StepName(step) << ": " << outcome.message.toStdString();
        if (exchanged) {
            EXPECT_TRUE(outcome.message.startsWith(
                QStringLiteral("A interrupção chegou depois da troca de arquivos")))
                << outcome.message.toStdString();
        } else {
            EXPECT_TRUE(outcome.message.contains(
                QStringLiteral("O banco de dados existente %1 não foi alterado.").arg(target)))
                << outcome.message.toStdString();
            EXPECT_TRUE(outcome.message.contains(QStringLiteral(" foi removida.")))
                << outcome.message.toStdString();
            EXPECT_TRUE(fbtest::Online(target)) << StepName(step);
        }
        ExpectNothingLost(target, outcome, StepName(step));
    }
}
