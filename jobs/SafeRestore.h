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
// target, under the same checks, which proves the backup sound before the target is touched. The
// scratch is kept until the real replace has passed the checks too: whatever stops the replace
// half-way, one whole copy remains and the message says where.
//
// Nothing here touches a widget: it runs on whichever thread calls it, and delivers the server's
// lines through the callback on that thread.

#include <QString>
#include <QStringList>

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

// The name of the scratch database in which a replacing restore proves the backup first:
// target + ".verificacao". The tool script claims exactly this name, so a scratch an earlier run
// left stops it.
QString ScratchDatabaseName(const QString& target);

// The scratch database's name for a target on the services path: a new name on every call.
QString CheckedRestoreScratchName(const QString& target);

// Runs the restore configured on `restore` (one database line; the server's verbose output is
// asked for whatever the caller shows). `onLine` receives every output line, the final empty one
// included, as it arrives.
//
// Raises ERestoreIncomplete when the restore is not complete, with the server's words, what became
// of the target and of any scratch database, and the full location of every database left behind
// that the user must know of. Errors before the server began (attach, a refused start) pass
// unchanged, except during a replace's final pass, where the proven scratch must be named.
//
// Returns a notice for a complete restore that still left something the user must be told of (a
// scratch database the server would not let go of); empty when there is nothing to add.
QString RunCheckedRestore(TIBRestoreService& restore,
                          const std::function<void(const QString&)>& onLine);
