#pragma once
// A restore that never leaves an incomplete database behind, and never replaces a good database
// with one. The server reports a backup file that ends early (cut by a full disk or a broken
// transfer) with no error at all: its output simply stops. So the output is read to the end and
// the restore counts as complete only when the server says it has finished. A restore that
// replaces a database first restores the backup into a scratch database beside the target,
// which proves the file whole, and only then replaces the target.

#include <QString>
#include <QStringList>

#include <functional>

#include "IB.h"
#include "IBServices.h"

class ERestoreIncomplete : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// Follows a restore's output lines.
class RestoreWatch {
public:
    void Feed(const QString& line);
    bool Completed() const { return completed_; }
    bool CreatedDatabase() const { return created_; }
    const QString& LastLine() const { return lastLine_; }

private:
    bool completed_ = false;
    bool created_ = false;
    QString lastLine_;
};

// The scratch database's name for a target.
QString CheckedRestoreScratchName(const QString& target);

// Runs the restore configured on `restore` (attached; one database line; the server's verbose
// output is asked for whatever the caller shows). `onLine` receives every output line, the final
// empty one included, as it arrives. Raises ERestoreIncomplete when the restore did not complete,
// after removing any database it created; other errors (attach, refusals) pass unchanged when
// nothing was created.
void RunCheckedRestore(TIBRestoreService& restore,
                       const std::function<void(const QString&)>& onLine);
