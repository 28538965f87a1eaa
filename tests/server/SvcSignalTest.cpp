// quorvex-svc ends on a stop signal also where nothing can be cut short (waiting for its password
// on a pipe): after a grace period, or at once on a second signal.
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>
#include <signal.h>

#include "support/SvcProcess.h"

TEST(SvcSignals, WaitingForThePasswordEndsAfterTheGraceOrAtASecondSignal) {
    struct Case {
        QList<int> sent;
        int minMs;
        int maxMs;
    };
    const Case cases[] = {
        {{SIGTERM}, 4000, 9000},
        {{SIGTERM, SIGINT}, 0, 3000},
    };
    for (const Case& c : cases) {
        QProcess svc;
        fbtest::StartSvc(svc,
                         {QStringLiteral("--password-file"), QStringLiteral("-"),
                          QStringLiteral("sweep"), QStringLiteral("/nowhere/x.fdb")},
                         false);
        // Standard input stays open and empty: the program waits on it.
        ASSERT_FALSE(svc.waitForFinished(500));
        QElapsedTimer timer;
        timer.start();
        for (const int signal : c.sent) {
            fbtest::Signal(svc, signal);
            QThread::msleep(300);
        }
        ASSERT_TRUE(svc.waitForFinished(15000));
        EXPECT_GE(timer.elapsed(), c.minMs);
        EXPECT_LE(timer.elapsed(), c.maxMs);
        EXPECT_EQ(svc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(svc.exitCode(), 128 + c.sent.last());
        const QString errors = QString::fromUtf8(svc.readAllStandardError());
        EXPECT_TRUE(
            errors.contains(QStringLiteral("quorvex-svc: encerrado sem concluir a limpeza")))
            << errors.toStdString();
    }
}
