// The window program blocks its stop signals for a thread of its own; the programs it starts (a
// tool script, the server's init script and through it the server) must not inherit that. The
// grace period after a signal gives way to a clean-up that asked for time.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ProcessRunner.h"
#include "platform/StopSignals.h"

TEST(StopSignals, ProgramsStartedBeginWithNoSignalBlocked) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &before), 0);

    QTemporaryDir dir;
    PosixProcessRunner runner(10);
    for (const bool detached : {false, true}) {
        const QString out =
            dir.filePath(detached ? QStringLiteral("detached") : QStringLiteral("waited"));
        const QStringList arguments = {QStringLiteral("-c"),
                                       QStringLiteral("grep SigBlk /proc/self/status > '%1.tmp' "
                                                      "&& mv '%1.tmp' '%1'")
                                           .arg(out)};
        if (detached) {
            ASSERT_TRUE(runner.StartDetached(QStringLiteral("/bin/sh"), arguments));
            for (int i = 0; i < 100 && !QFile::exists(out); ++i) {
                QThread::msleep(50);
            }
        } else {
            ASSERT_TRUE(runner.RunAndWait(QStringLiteral("/bin/sh"), arguments));
        }
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << out.toStdString();
        EXPECT_EQ(file.readAll().simplified(), QByteArray("SigBlk: 0000000000000000"));
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// After a stop signal the grace period ends the program, unless its clean-up asked for longer.
TEST(StopSignals, TheGraceLastsAsLongAsTheCleanUpAskedFor) {
    const struct {
        int cleanupMs;  // 0: none asked for
        int minMs;
        int maxMs;
    } cases[] = {
        {0, 250, 1200},
        {2000, 1900, 4000},
    };
    for (const auto& c : cases) {
        QElapsedTimer timer;
        timer.start();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            StopSignals::Block();
            const StopSignalWatcher watcher(nullptr, std::chrono::milliseconds(300));
            if (c.cleanupMs > 0) {
                StopSignals::AllowCleanup(std::chrono::milliseconds(c.cleanupMs));
            }
            kill(getpid(), SIGTERM);
            sleep(20);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const qint64 elapsed = timer.elapsed();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
        EXPECT_GE(elapsed, c.minMs) << c.cleanupMs;
        EXPECT_LE(elapsed, c.maxMs) << c.cleanupMs;
    }
}
