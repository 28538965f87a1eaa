#pragma once
// Drives the fake client library of tests/fakeclient through its fake_ control functions.

#include <QByteArray>
#include <QLibrary>
#include <QString>

#include <string>
#include <vector>

#include "services/IBIntf.h"
#include "services/IBTypes.h"

class FakeClientControl {
public:
    // Loads the fake file for its control functions; Client() is a binding of the same file, for
    // the objects under test.
    explicit FakeClientControl(const char* file);
    ~FakeClientControl();

    ClientBinding& Client() { return client_; }

    void Reset();
    // Makes `call` fail with a status vector that interprets to `lines` and has `sqlCode`.
    void Fail(const char* call, ISC_LONG sqlCode, const std::vector<std::string>& lines);
    void PushReply(const QByteArray& reply);
    void PushLine(const QString& line);     // a well-formed output line reply
    QByteArray Recorded(const char* what);  // "service", "attach", "start", "database", "dpb"
    int Counter(const char* what);          // "attach", "detach", "query", "buffer"
    // The send items of every query so far, in order.
    std::vector<QByteArray> Sent();

private:
    QLibrary library_;
    ClientBinding client_;
};
