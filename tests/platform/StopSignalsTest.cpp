// The window program blocks its stop signals for a thread of its own; the programs it starts (a
// tool script, the server's init script and through it the server) must not inherit that.
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/ProcessRunner.h"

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
