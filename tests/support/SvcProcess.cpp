/*
 * These helpers let tests run the built quorvex-svc program as a child with the credentials they
 * choose. The tests read its output line by line until a given text appears, stop, resume or
 * signal it by process id, and list the files it leaves in a folder by part of their names. A
 * talkative database adds many empty tables to the usual ITEMS rows.
 */
#include "SvcProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <signal.h>

#include "support/Firebird.h"

namespace fbtest {

void CreateTalkativeDatabase(const QString& path, int rows) {
    QString script;
    for (int i = 1; i <= 100; ++i) {
        script += QStringLiteral("CREATE TABLE T%1 (ID INTEGER, NAME VARCHAR(40));\n").arg(i);
    }
    script += QStringLiteral("COMMIT;\n");
    // CreateDatabase must run first, because the second isql run attaches to the database it made.
    CreateDatabase(path, rows);
    Isql(QStringLiteral("localhost:") + path, script);
}

QString BuildProgram(const QString& name) {
    return QStringLiteral(QUORVEX_BIN_DIR) + QLatin1Char('/') + name;
}

void StartSvc(QProcess& process, const QStringList& arguments, bool withCredentials) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The test's own credentials are always removed, so without withCredentials the child gets
    // none, whatever the test environment holds.
    environment.remove(QStringLiteral("ISC_USER"));
    environment.remove(QStringLiteral("ISC_PASSWORD"));
    if (withCredentials) {
        environment.insert(QStringLiteral("ISC_USER"), User());
        environment.insert(QStringLiteral("ISC_PASSWORD"), Password());
    }
    process.setProcessEnvironment(environment);
    process.start(BuildProgram(QStringLiteral("quorvex-svc")), arguments);
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
}

bool WaitForOutput(QProcess& process, const QString& needle, QByteArray& seen, int ms) {
    QElapsedTimer timer;
    timer.start();
    const QByteArray wanted = needle.toUtf8();
    for (;;) {
        // Only complete lines are checked; a partial last line stays buffered until its newline
        // arrives. seen keeps every line read, the matching one included.
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            seen += line;
            if (line.contains(wanted)) {
                return true;
            }
        }
        const qint64 left = ms - timer.elapsed();
        if (left <= 0 || process.state() == QProcess::NotRunning) {
            return false;
        }
        // Each wait lasts at most 200 ms, so the deadline and the child's exit are checked often.
        process.waitForReadyRead(static_cast<int>(qMin<qint64>(left, 200)));
    }
}

void Pause(const QProcess& process) {
    Signal(process, SIGSTOP);
}

void Resume(const QProcess& process) {
    Signal(process, SIGCONT);
}

void Signal(const QProcess& process, int signal) {
    // processId is 0 when the process is not running, so signalling it fails here.
    ASSERT_GT(process.processId(), 0);
    ASSERT_EQ(kill(static_cast<pid_t>(process.processId()), signal), 0);
}

QStringList FilesLike(const QString& folder, const QString& part) {
    // Hidden and System add dot files and special files such as FIFOs; only names are returned,
    // not paths.
    return QDir(folder).entryList({QLatin1Char('*') + part + QLatin1Char('*')},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace fbtest
