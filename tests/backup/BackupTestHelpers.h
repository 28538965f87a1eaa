#pragma once
// Small helpers shared by the backup layer's tests.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

#include "backup/StatusLog.h"
#include "support/Files.h"
#include "support/Firebird.h"

// Every line of a status pane, first to last.
inline QStringList Lines(const LogPane& pane) {
    QStringList lines;
    for (int i = 0; i < pane.Count(); ++i) {
        lines << pane.Line(i);
    }
    return lines;
}

// A copy of a backup file cut to its first half, readable by the server.
inline QString HalfOf(const QString& backup, const QString& name) {
    const QByteArray whole = ReadFile(backup);
    EXPECT_FALSE(whole.isEmpty()) << backup.toStdString();
    WriteFile(name, whole.left(whole.size() / 2));
    fbtest::ShareWithTests(name);
    return name;
}

// Counts the test thread's timer ticks while something runs, and the longest gap between two of
// them: how long the thread's events had to wait.
class Ticker {
public:
    Ticker() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, sinceLast_.restart());
            ++ticks_;
        });
        sinceLast_.start();
        timer_.start();
    }
    int Ticks() const { return ticks_; }
    qint64 LongestGapMs() const { return std::max(longest_, sinceLast_.elapsed()); }

private:
    QTimer timer_;
    QElapsedTimer sinceLast_;
    qint64 longest_ = 0;
    int ticks_ = 0;
};
