/*
 * Runs /bin/sh through PosixProcessRunner to check waited runs, detached runs, program lookup, and
 * waiting that keeps the thread's event loop going. The scripts write into a temporary folder, and
 * the tests read those files back to see what the child received or whether it has finished.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/ProcessRunner.h"

namespace {

QString Shell() {
    return QStringLiteral("/bin/sh");
}

// A missing or unreadable file gives an empty string rather than an error.
QString ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Polls every 20 ms and gives up with false once more than ms milliseconds have passed.
bool WaitForFile(const QString& path, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path)) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

TEST(ProcessRunnerTest, RunAndWaitWaitsForTheEndAndPassesArgumentsIntact) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    PosixProcessRunner runner(10);
    // With sh -c, the word after the script becomes $0 and the rest become $1 and on. So out is
    // $0, and the three awkward strings are printed one per line; they come back intact only if
    // each reaches sh as its own argument with no shell parsing in between. The 0.3 s sleep shows
    // that RunAndWait waits before the file is read.
    const QStringList arguments{QStringLiteral("-c"),
                                QStringLiteral("sleep 0.3; printf '%s\\n' \"$@\" > \"$0\""),
                                out,
                                QStringLiteral("a b"),
                                QStringLiteral("$HOME;&"),
                                QStringLiteral("it's \"q\"")};
    ASSERT_TRUE(runner.RunAndWait(Shell(), arguments));
    EXPECT_EQ(ReadAll(out), QStringLiteral("a b\n$HOME;&\nit's \"q\"\n"));
}

TEST(ProcessRunnerTest, RunAndWaitReportsAProgramThatCannotStart) {
    PosixProcessRunner runner(10);
    // Both a missing absolute path and a name not found by lookup are reported as failures.
    EXPECT_FALSE(runner.RunAndWait(QStringLiteral("/no/such/program"), {}));
    EXPECT_FALSE(runner.RunAndWait(QStringLiteral("no-such-program-quorvex"), {}));
}

TEST(ProcessRunnerTest, StartDetachedDoesNotWaitAndLeavesNoChild) {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("done"));
    PosixProcessRunner runner;
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(runner.StartDetached(
        Shell(), {QStringLiteral("-c"), QStringLiteral("sleep 0.5; touch \"$0\""), marker}));
    // The script sleeps 0.5 s, so returning in under 400 ms with no marker yet shows that
    // StartDetached did not wait.
    EXPECT_LT(timer.elapsed(), 400);
    EXPECT_FALSE(QFileInfo::exists(marker));
    // Nothing is left for us to reap: the program is not our child.
    int status = 0;
    // waitpid on -1 with WNOHANG fails with ECHILD only when this process has no children at all.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // Five seconds leaves room for the detached sleep to finish and the marker to appear.
    EXPECT_TRUE(WaitForFile(marker, 5000));
}

TEST(ProcessRunnerTest, StartDetachedReportsAProgramThatCannotStart) {
    PosixProcessRunner runner;
    EXPECT_FALSE(runner.StartDetached(QStringLiteral("/no/such/program"), {}));
}

TEST(ProcessRunnerTest, ProgramExistsFindsExecutablesByPathOrName) {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    PosixProcessRunner runner;
    // A bare name is looked up; an existing file without execute permission, a folder and an empty
    // name are all false.
    EXPECT_TRUE(runner.ProgramExists(QStringLiteral("/bin/sh")));
    EXPECT_TRUE(runner.ProgramExists(QStringLiteral("sh")));
    EXPECT_FALSE(runner.ProgramExists(QStringLiteral("no-such-program-quorvex")));
    EXPECT_FALSE(runner.ProgramExists(plain));  // not executable
    EXPECT_FALSE(runner.ProgramExists(dir.path()));
    EXPECT_FALSE(runner.ProgramExists(QString()));
}

// A window waiting for a tool keeps its timers and repaints going.
TEST(ProcessRunnerTest, WaitingWithEventsKeepsTheThreadsTimersGoing) {
    // At 20 ms a tick, a 0.6 s wait would ideally give 30 ticks. At least 10 are required, which
    // can only happen if PauseWithEvents processes events while it waits.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(20);
    QElapsedTimer elapsed;
    elapsed.start();
    PosixProcessRunner runner(100, PauseWithEvents);
    EXPECT_TRUE(runner.RunAndWait(Shell(), {QStringLiteral("-c"), QStringLiteral("sleep 0.6")}));
    EXPECT_GE(elapsed.elapsed(), 600);
    EXPECT_GE(ticks, 10);
}

}  // namespace
