// Work on a worker thread while the calling thread keeps processing its events: the lines arrive
// in order on the calling thread, failures come back there, and the end of the program's event
// loops neither loses lines nor leaves the worker running.
#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "backup/BackupTestHelpers.h"
#include "backup/core/OffThread.h"
#include "services/IB.h"

namespace {

// Blocks the worker itself, without processing events, standing for one long blocking call.
void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The work runs off the main thread, while every line, the empty one included, reaches the handler
// in order on the main thread. The ticker's bounds require the caller to keep processing events
// during the 400 ms sleep, with no gap of 200 ms or more.
TEST(OffThread, LinesArriveInOrderOnTheCallingThreadWhileItsEventsGoOn) {
    Ticker ticker;
    QStringList received;
    bool allOnCaller = true;
    bool workOnCaller = true;
    // The results are checked right after this returns, so it must not return before the work has
    // ended and its lines have been delivered.
    RunOffThread(
        [&](const LineSink& give) {
            workOnCaller = QThread::currentThread() == qApp->thread();
            give(QStringLiteral("um"));
            Sleep(400);  // one long blocking call
            give(QStringLiteral("dois"));
            give(QString());
        },
        [&](const QString& line) {
            allOnCaller = allOnCaller && QThread::currentThread() == qApp->thread();
            received << line;
        });
    EXPECT_EQ(received, (QStringList{QStringLiteral("um"), QStringLiteral("dois"), QString()}));
    EXPECT_FALSE(workOnCaller);
    EXPECT_TRUE(allOnCaller);
    EXPECT_GT(ticker.Ticks(), 10);
    EXPECT_LT(ticker.LongestGapMs(), 200);
}

// An exception from the work must reach the caller with its own type and fields, and only after
// the lines given before it have been delivered.
TEST(OffThread, TheWorkersErrorComesBackWithItsTypeAfterTheLinesBeforeIt) {
    QStringList received;
    try {
        RunOffThread(
            [](const LineSink& give) {
                give(QStringLiteral("antes"));
                throw EIBInterBaseError(-902, 335544721, QStringLiteral("connection shutdown"));
            },
            [&](const QString& line) { received << line; });
        FAIL() << "no error";
    } catch (const EIBInterBaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("connection shutdown"));
        EXPECT_EQ(e.SqlErrorCode, -902);
    }
    EXPECT_EQ(received, QStringList{QStringLiteral("antes")});
    // This form takes work without a line sink, and its exception comes back the same way.
    EXPECT_THROW(RunOffThread([] { throw std::runtime_error("sem linhas"); }), std::runtime_error);
}

// The handler fails on the fourth line, "3", so no later line is shown. The work still runs to its
// end before the failure is thrown.
TEST(OffThread, AFailingLineStopsTheDeliveryAndIsThrownOnceTheWorkHasEnded) {
    int shown = 0;
    bool workEnded = false;
    EXPECT_THROW(RunOffThread(
                     [&](const LineSink& give) {
                         for (int i = 0; i < 50; ++i) {
                             give(QString::number(i));
                         }
                         workEnded = true;
                     },
                     [&](const QString& line) {
                         ++shown;
                         if (line == QStringLiteral("3")) {
                             throw std::runtime_error("painel");
                         }
                     }),
                 std::runtime_error);
    EXPECT_EQ(shown, 4);
    EXPECT_TRUE(workEnded);
}

// The worker can give lines faster than the handler takes them. All 20000 must still arrive, each
// in order.
TEST(OffThread, AFastWorkerWaitsForASlowPaneAndNothingIsLost) {
    constexpr int Count = 20000;
    int expected = 0;
    bool inOrder = true;
    RunOffThread(
        [&](const LineSink& give) {
            for (int i = 0; i < Count; ++i) {
                give(QString::number(i));
            }
        },
        [&](const QString& line) {
            inOrder = inOrder && line.toInt() == expected;
            ++expected;
        });
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, Count);
}

// The timer ends the event loop 50 ms in, while the worker is still asleep. RunOffThread must
// still wait for the work and deliver all 10000 lines.
TEST(OffThread, EndingTheEventLoopsWaitsForTheWorkAndKeepsItsLines) {
    // The program is told to end while the worker is blocked with more lines than fit the queue.
    constexpr int Count = 10000;
    int shown = 0;
    bool workEnded = false;
    QTimer::singleShot(50, [] { QCoreApplication::exit(1); });
    RunOffThread(
        [&](const LineSink& give) {
            Sleep(200);
            for (int i = 0; i < Count; ++i) {
                give(QString::number(i));
            }
            workEnded = true;
        },
        [&](const QString&) { ++shown; });
    EXPECT_TRUE(workEnded);
    EXPECT_EQ(shown, Count);
    // The test program's later event loops run again.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    // A fresh event loop must still run and return the 0 its own timer asks for.
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

}  // namespace
