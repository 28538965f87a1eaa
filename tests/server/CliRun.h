#pragma once
// quorvex-svc's front end run inside the test program, with what it writes captured.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>

#include "app/SvcCli.h"
#include "platform/Clock.h"
#include "support/Firebird.h"

struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

inline QString ReadAllOf(FILE* f) {
    std::rewind(f);
    QByteArray text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, static_cast<qsizetype>(n));
    }
    return QString::fromUtf8(text);
}

inline const Clock& SystemTime() {
    static const SystemClock clock;
    return clock;
}

// Runs the front end through `client` with `arguments`, after the administrator's credentials
// unless `withCredentials` is false. A given `err` (a terminal, say) takes the errors instead, and
// the run's `err` text stays empty.
inline CliRun RunCli(ClientBinding& client, const QStringList& arguments,
                     bool withCredentials = true, FILE* err = nullptr,
                     const Clock& clock = SystemTime()) {
    QStringList all;
    if (withCredentials) {
        all << QStringLiteral("--user") << fbtest::User() << QStringLiteral("--password")
            << fbtest::Password();
    }
    all << arguments;
    FILE* out = std::tmpfile();
    FILE* errors = err != nullptr ? err : std::tmpfile();
    CliRun run;
    run.code = RunSvcCli(client, clock, all, out, errors);
    run.out = ReadAllOf(out);
    std::fclose(out);
    if (err == nullptr) {
        run.err = ReadAllOf(errors);
        std::fclose(errors);
    }
    return run;
}
