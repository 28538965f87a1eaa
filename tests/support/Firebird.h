#pragma once
// The real Firebird server that the test command starts: credentials, scratch folders the server
// can use, and small databases and backups made with the server's own isql and gbak.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "platform/FixedPaths.h"
#include "services/IBIntf.h"
#include "services/IBServices.h"
#include "support/Printers.h"

#include <memory>

namespace fbtest {

// The administrator's credentials, from Debian's SYSDBA.password (or ISC_USER/ISC_PASSWORD).
QString User();
QString Password();

// A binding of the platform's own client library, whatever the environment names; unloaded with
// it, so a binding whose connections were cut goes with the test that cut them.
class RealClient : public ClientBinding {
public:
    RealClient() : ClientBinding(FixedPaths::DefaultClientLibrary()) {}
};

// A restore of `backup` onto `target` as the administrator, with `options`.
void ConfigureRestore(TIBRestoreService& restore, const QString& backup, const QString& target,
                      TRestoreOptions options);

// Whether the local server answers on its service manager.
bool ServerReachable();

// Asks the server anew (ServerReachable asks once per process).
bool ServerAnswers();

// For the tests that run alone (tests/serverstop): stop the server through its init script and
// wait until it no longer answers; start it and wait until it answers; kill the server process
// (its guardian starts a new one) and wait until the new one answers.
void StopServer();
void StartServer();
void KillServer();

// Leaves the server running however the test ends.
class KeepsServerRunning {
public:
    KeepsServerRunning() = default;
    ~KeepsServerRunning() { StartServer(); }
    KeepsServerRunning(const KeepsServerRunning&) = delete;
    KeepsServerRunning& operator=(const KeepsServerRunning&) = delete;
};

// A temporary folder the server (user firebird) can read and write; removed afterwards.
class ServerFolder {
public:
    ServerFolder();
    QString Path() const { return dir_->path(); }
    QString File(const QString& name) const { return Path() + QLatin1Char('/') + name; }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// Runs an isql script against `location` (a path or host:path); returns isql's output, and
// fails the current test when isql fails.
QString Isql(const QString& location, const QString& script, bool createDatabase = false);

// Creates a database at the path with a table ITEMS of `rows` rows (ID 1..rows, NAME text).
void CreateDatabase(const QString& path, int rows);

// Runs the server's gbak with the administrator's credentials and `arguments`, as
// {"-b", "localhost:" + database, file}; fails the current test when gbak fails.
void Gbak(const QStringList& arguments);

// Number of rows of ITEMS; -1 when the database cannot be read.
int CountRows(const QString& path);

// Makes a file of the server's readable by the tests and copies it (the server creates its files
// readable by itself only).
void ShareWithTests(const QString& path);

}  // namespace fbtest

// Skips the test when no server answers (the test command always starts one).
#define REQUIRE_FIREBIRD()                                                         \
    do {                                                                           \
        if (!fbtest::ServerReachable()) {                                          \
            GTEST_FAIL() << "The local Firebird server does not answer; start it " \
                            "with scripts/firebird.sh";                            \
        }                                                                          \
    } while (0)
