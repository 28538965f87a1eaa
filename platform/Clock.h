#pragma once

#include <QDate>
#include <QDateTime>

// The time as the program sees it: the system's, or a fixed one in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime Now() const = 0;  // local time
    QDate Today() const { return Now().date(); }
};

class SystemClock : public Clock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
};
