/*
 * The helpers take credentials from the server's password file first and from the environment
 * second, and pass them to every isql, gbak and fbsvcmgr run. ServerAnswers runs fbsvcmgr once per
 * call. ServerReachable keeps the first result for the whole process. Stop, start and kill run the
 * init script or signal processes, then poll ServerAnswers until the wanted state appears. The
 * database helpers feed scripts to isql on stdin with stdout and stderr merged, so the output they
 * return or report holds the error text too.
 */
#include "Firebird.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fbtest {

namespace {

// Only the first line starting with "key=" counts; its rest is trimmed and loses one pair of
// surrounding double quotes, so ISC_USER="abc" gives abc. Empty when the file cannot be opened or
// has no such line.
QString PasswordFileValue(const QString& key) {
    QFile file(QStringLiteral("/etc/firebird/3.0/SYSDBA.password"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(key + QLatin1Char('='))) {
            QString value = line.mid(key.size() + 1).trimmed();
            // The size check keeps a lone quote character from being cut to a negative length.
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) &&
                value.endsWith(QLatin1Char('"'))) {
                value = value.mid(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

void GiveToServer(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // chown is tried only as root and only when a firebird user exists; chmod is applied either
    // way, so a non-root run still opens the path to the server's user.
    if (geteuid() == 0) {
        if (const passwd* fb = getpwnam("firebird")) {
            if (chown(native.constData(), fb->pw_uid, fb->pw_gid) != 0) {
                ADD_FAILURE() << "chown failed for " << native.constData();
            }
        }
    }
    chmod(native.constData(), 0777);
}

}  // namespace

QString User() {
    const QString fromFile = PasswordFileValue(QStringLiteral("ISC_USER"));
    if (!fromFile.isEmpty()) {
        // Only a user name from the file is upper-cased; one from the environment is used as
        // given, and SYSDBA is used when neither has a name.
        return fromFile.toUpper();
    }
    const QString env = qEnvironmentVariable("ISC_USER");
    return env.isEmpty() ? QStringLiteral("SYSDBA") : env;
}

QString Password() {
    const QString fromFile = PasswordFileValue(QStringLiteral("ISC_PASSWORD"));
    // Has no default: empty when neither the file nor the environment has a password.
    return fromFile.isEmpty() ? qEnvironmentVariable("ISC_PASSWORD") : fromFile;
}

bool ServerAnswers() {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/fbsvcmgr"),
            {QStringLiteral("localhost:service_mgr"), QStringLiteral("user"), User(),
             QStringLiteral("password"), Password(), QStringLiteral("info_server_version")});
    // A program that fails to start also fails waitForFinished; only a normal exit with code 0
    // within 20 seconds counts as an answer.
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void ConfigureRestore(TIBRestoreService& restore, const QString& backup, const QString& target,
                      TRestoreOptions options) {
    restore.Params().SetValue(QStringLiteral("user_name"), User());
    restore.Params().SetValue(QStringLiteral("password"), Password());
    restore.BackupFile = QStringList{backup};
    restore.DatabaseName = QStringList{target};
    restore.Options = options;
}

bool ServerReachable() {
    // A function-local static is initialised once, on first call, so a server stopped later still
    // reads as reachable here; the stop tests poll ServerAnswers instead.
    static const bool reachable = ServerAnswers();
    return reachable;
}

namespace {

// The init script runs with a clean environment and a UTF-8 locale, as the test command starts
// the server.
bool RunInitScript(const QString& verb) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/env"),
            {QStringLiteral("-i"), QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
             QStringLiteral("LANG=C.UTF-8"), QStringLiteral("/etc/init.d/firebird3.0"), verb});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool WaitForAnswer(bool expected, int seconds) {
    // Polls four times a second: 30 seconds gives 120 tries 250 ms apart, plus the time of each
    // fbsvcmgr run.
    for (int i = 0; i < seconds * 4; ++i) {
        if (ServerAnswers() == expected) {
            return true;
        }
        QThread::msleep(250);
    }
    return false;
}

}  // namespace

void StopServer() {
    // EXPECT rather than ASSERT lets the wait run and report even when the script failed.
    EXPECT_TRUE(RunInitScript(QStringLiteral("stop")));
    EXPECT_TRUE(WaitForAnswer(false, 30)) << "the server still answers after its stop";
}

void StartServer() {
    // A server that still answers may be one whose guardian is on its way out (a stop in
    // progress): only a running guardian with an answering server counts as started.
    for (int i = 0; i < 120; ++i) {
        // pgrep exits with 0 only when a process named exactly fbguard exists.
        const bool guardian =
            QProcess::execute(QStringLiteral("/usr/bin/pgrep"),
                              {QStringLiteral("-x"), QStringLiteral("fbguard")}) == 0;
        if (guardian && ServerAnswers()) {
            return;
        }
        // The start script runs only when no guardian exists; a guardian without an answering
        // server is given time to bring one up. At most 120 rounds, 500 ms apart.
        if (!guardian) {
            RunInitScript(QStringLiteral("start"));
        }
        QThread::msleep(500);
    }
    ADD_FAILURE() << "the server did not come back";
}

void KillServer() {
    QProcess::execute(QStringLiteral("/usr/bin/pkill"),
                      {QStringLiteral("-KILL"), QStringLiteral("-x"), QStringLiteral("firebird")});
    // The guardian starts a new server process; wait for it so the next test finds one.
    if (!WaitForAnswer(true, 30)) {
        // Falls back to a full start when no new server answered within 30 seconds.
        StartServer();
    }
}

ServerFolder::ServerFolder()
    : dir_(std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/quorvex-test-XXXXXX"))) {
    // The XXXXXX is replaced by a unique name; the folder is removed when dir_ is destroyed.
    EXPECT_TRUE(dir_->isValid());
    GiveToServer(dir_->path());
}

QString Isql(const QString& location, const QString& script, bool createDatabase) {
    QProcess p;
    QStringList args = {QStringLiteral("-q"), QStringLiteral("-user"), User(),
                        QStringLiteral("-password"), Password()};
    QString input = script;
    if (createDatabase) {
        // When creating, no database argument is passed: the prepended CREATE DATABASE both makes
        // the database and connects to it for the rest of the script.
        input = QStringLiteral("CREATE DATABASE '%1';\n").arg(location) + script;
    } else {
        args << location;
    }
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/isql-fb"), args);
    p.write(input.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(600000);
    const QString output = QString::fromUtf8(p.readAll());
    // A failing script fails the test without stopping it, and the output is still returned.
    EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
    return output;
}

void CreateDatabase(const QString& path, int rows) {
    // SET TERM switches the terminator to ^, so the semicolons inside EXECUTE BLOCK do not end the
    // statement early; with rows 0 the loop never runs and ITEMS stays empty.
    const QString script = QStringLiteral(
                               "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME "
                               "VARCHAR(60));\nCOMMIT;\nSET TERM ^;\nEXECUTE BLOCK AS DECLARE "
                               "I INTEGER = 1; BEGIN WHILE (I <= %1) DO BEGIN INSERT INTO ITEMS "
                               "VALUES (:I, 'item ' || :I); I = I + 1; END END^\nSET TERM ;^\n"
                               "COMMIT;\n")
                               .arg(rows);
    Isql(QStringLiteral("localhost:") + path, script, true);
}

void Gbak(const QStringList& arguments) {
    QProcess gbak;
    gbak.setProcessChannelMode(QProcess::MergedChannels);
    gbak.start(
        QStringLiteral("/usr/bin/gbak"),
        QStringList{QStringLiteral("-user"), User(), QStringLiteral("-password"), Password()} +
            arguments);
    // A fatal assertion here leaves only Gbak, not the calling test, which goes on with the
    // failure recorded.
    ASSERT_TRUE(gbak.waitForFinished(600000));
    ASSERT_EQ(gbak.exitCode(), 0) << gbak.readAll().toStdString();
}

int CountRows(const QString& path) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/isql-fb"),
            {QStringLiteral("-q"), QStringLiteral("-user"), User(), QStringLiteral("-password"),
             Password(), QStringLiteral("localhost:") + path});
    // The ROWS= marker lets the regex find the count among isql's other output; no match, as when
    // the attach fails or ITEMS is missing, gives -1.
    p.write("SELECT 'ROWS=' || COUNT(*) FROM ITEMS;\n");
    p.closeWriteChannel();
    p.waitForFinished(600000);
    const QString output = QString::fromUtf8(p.readAll());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("ROWS=(\\d+)")).match(output);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

void ShareWithTests(const QString& path) {
    chmod(QFile::encodeName(path).constData(), 0666);
}

}  // namespace fbtest
