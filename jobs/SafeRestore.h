#pragma once
// A restore that counts as complete only for a database that can be used, and a replace that never
// leaves the data nowhere.
//
// The server reports several failures with no error at all: a backup file that ends early (its
// output simply stops), and indexes it cannot activate (it writes its closing line, then leaves
// the database offline). So a restore is complete only when its output ran to the end without an
// error, no line of it reports a failure, and the database, attached afterwards, is online with
// every index active that the server set out to activate.
//
// A restore that replaces a database first restores the backup into a scratch database beside the
// target, under the same checks (and, where the backup's counts file is at hand, with every table
// holding the records the backup wrote), which proves the backup sound before the target is
// touched. Where it can, the proven scratch then takes the target's place by a swap of files
// (SwapRestore.h), which costs no second restore. Elsewhere the backup is restored a second time
// over the target, and the scratch is kept until that replace has passed the checks too: whatever
// stops the replace half-way, one whole copy remains and the message says where, and the target
// the server had begun to rewrite is shut down completely, so that no program attaches to it.
// Two replaces of one database on this computer never run at once (BackupLock).
//
// What a failed restore wrote is cleaned up only where it is this run's own (RunDatabase); after
// a stop cut the connections, once the server lets go of it.
//
// Nothing here touches a widget: it runs on whichever thread calls it, and delivers the server's
// lines through the callback on that thread.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

#include "services/IB.h"
#include "services/IBServices.h"

class ERestoreIncomplete : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// Follows a restore's output lines, worded or not (see ServerLines.h).
class RestoreWatch {
public:
    void Feed(const QString& line);
    // The server wrote its closing line (which comes before it brings the database online, so it
    // proves nothing on its own).
    bool Completed() const { return completed_; }
    bool CreatedDatabase() const { return created_; }
    const QString& LastLine() const { return lastLine_; }
    // Lines that report a failure, as the server wrote them.
    const QStringList& Failures() const { return failures_; }
    // Indexes the server set out to activate: the ones the backup holds active. Only from worded
    // lines; an unworded failure to activate still counts among the failures.
    const QStringList& ActivatedIndexes() const { return activated_; }
    // Indexes the server said it could not activate (from worded lines).
    const QStringList& UncommittedIndexes() const { return uncommitted_; }

private:
    bool completed_ = false;
    bool created_ = false;
    QString lastLine_;
    QStringList failures_;
    QStringList activated_;
    QStringList uncommitted_;
};

// Who reaches the server and its databases, and how (as the restore component does).
struct ServerAccess {
    ClientBinding& client;
    QString user;
    QString password;
    TProtocol protocol;
    QString serverName;
    QStringList params;
};

// Runs a properties action (a shutdown, a return online) on the database at `path`, as the server
// sees it, to its end.
template <typename Action>
void RunPropertiesAction(const ServerAccess& who, const QString& path) {
    Action action(who.client);
    action.SetProtocol(who.protocol);
    if (who.protocol != TProtocol::Local) {
        action.SetServerName(who.serverName);
    }
    action.SetParams(who.params);
    action.DatabaseName = path;
    action.SetActive(true);
    action.StartAction();
    while (!action.OutputEnded()) {
        action.ReadOutputLine();
    }
    action.SetActive(false);
}

// How long the clean-up after a failed restore waits for the server to let go of a database this
// run wrote, or to come back: after a stop cut the connections the server goes on with the
// restore; after the server itself stopped, it has to start again.
inline constexpr std::chrono::seconds LetGoPatience{30};

// A scratch database's name beside `target`: target + ".verificacao-" and 32 characters from the
// system's random source, new on every call, so nobody can put anything under it beforehand.
QString ScratchDatabaseName(const QString& target);

// True when anything at all, a link included, is at the path of `location` (as the client
// library takes it) on this computer; false when nothing is, or the file lies elsewhere.
bool NameTakenOnThisComputer(const QString& location);

// A database a restore of this run writes. It counts as this run's only once the server has said
// that it created it; where its file lies on this computer, only while the file at the name is
// the one found there at that moment (and, for a name this run made up, not a link). Nothing that
// is not this run's is ever dropped or shut down.
class RunDatabase {
public:
    // `shown`: as the user reads it; `location`: as the client library takes it. `inventedName`:
    // a name this run made up, at which the server can only have created a plain file.
    RunDatabase(QString shown, QString location, bool inventedName);

    const QString& Shown() const { return shown_; }
    const QString& Location() const { return location_; }
    // The file's path on this computer; empty when it lies elsewhere.
    const QString& Path() const { return path_; }

    // After each of the restore's lines has been fed to `watch`.
    void Follow(const RestoreWatch& watch);
    bool Created() const { return created_; }
    // Why the file now at the name is not the one this run's restore created; empty when it is,
    // when nothing is there, or when the file lies elsewhere (the server's word is all there is).
    QString NotOurs() const;

private:
    QString shown_;
    QString location_;
    QString path_;  // on this computer; empty elsewhere
    bool invented_;
    bool created_ = false;
    bool marked_ = false;  // the file was found when the server said it created it
    quint64 device_ = 0;
    quint64 inode_ = 0;
    bool linkThen_ = false;
};

struct Removal {
    enum Outcome { Removed, Absent, NotOurs, Failed } outcome;
    QString reason;  // NotOurs, Failed: why
};

// Drops a database this run created, trying again while the server still holds it, for
// `patience`. A binding whose connections a stop cut is bound anew first.
Removal DropRunDatabase(ClientBinding& client, const RunDatabase& database, const QString& user,
                        const QString& password, std::chrono::milliseconds patience);

// A binding whose connections a stop cut is bound anew before a clean-up call; false when that
// fails (then `reason` says why).
bool ReadyForCleanup(ClientBinding& client, QString& reason);

// The patience for dropping what a failed restore left: long when a stop cut the connections and
// the server is still at work, short when the server has ended the action.
std::chrono::milliseconds DropPatience(const ClientBinding& client);

// Runs the restore configured on `restore` (one database line; the server's verbose output is
// asked for whatever the caller shows). `onLine` receives every output line, the final empty one
// included, as it arrives.
//
// Raises ERestoreIncomplete when the restore is not complete, with the server's words, what became
// of the target and of any scratch database, and the full location of every database left behind
// that the user must know of. Errors before the server began (attach, a refused start) pass
// unchanged, except during a replace's final pass, where the proven scratch must be named. A
// clean-up may wait for the server (see LetGoPatience); the message then says how long it waited.
//
// Returns a notice for a complete restore that still left something the user must be told of (a
// scratch database the server would not let go of); empty when there is nothing to add.
QString RunCheckedRestore(TIBRestoreService& restore,
                          const std::function<void(const QString&)>& onLine);

// The steps of a replace by a swap of files, each reported once it is done.
enum class SwapStep {
    Proven,     // the scratch is proven and given the target's owner; the target is untouched
    ShutDown,   // both databases are shut down completely, the new one is on the disk
    Linked,     // the target also has its second name, TARGET.antigo-…
    Exchanged,  // the target's name holds the new database; the old one is under the other names
    Checked,    // the new database opens online under the target's name
    Removed,    // the old database is gone
    GivingUp,   // before the exchange, a step failed or a stop came: what was done is put back
};

// The same, calling `afterStep` after each step of a swap (a seam for tests, which act on the
// server or the files between the steps).
QString RunCheckedRestore(TIBRestoreService& restore,
                          const std::function<void(const QString&)>& onLine,
                          const std::function<void(SwapStep)>& afterStep);
