#pragma once
// The decisions of the Backup window's four operations, over plain requests the window reads from
// its controls: what refuses a request before anything runs, the question that guards it, the
// options a service action is given and the tool script that stands in for it. Nothing here asks,
// shows or runs anything.

#include <QString>

#include <vector>

#include "backup/core/ToolCommands.h"
#include "services/IBServices.h"

class FileSystemProbe;

// A backup as asked for: the database as the backup service names it, the database's path as the
// window holds it (for the same-drive question and the copy), and the boxes of the Backup group.
struct BackupRequest {
    QString serverName;
    QString databaseName;
    QString databasePath;
    QString user;
    QString password;
    QString backupFile;  // as typed, blanks and all
    bool ignoreChecksum = false;
    bool copyDatabase = false;
};

// A restore as asked for: the boxes of the Restore group.
struct RestoreRequest {
    QString backupFile;
    QString target;  // a location as typed: "server:path", a path, or with "@" for the tools
    QString user;
    QString password;
    bool deactivateIndexes = false;
    bool noValidity = false;
    bool oneAtATime = false;
    bool replace = false;
};

// A validation or a sweep as asked for: the database as the validation service names it and the
// boxes of the Validation group (a sweep reads only "Ignora checksum", and only for the tools).
struct ValidationRequest {
    QString serverName;
    QString databaseName;
    QString user;
    QString password;
    bool ignoreChecksum = false;
    bool full = false;
    bool checkOnly = false;
};

// A script of the server's tools: the title it shows, its steps, and the tool command line the
// operation asked for, which the steps guard or finish.
struct ToolScript {
    QString title;
    std::vector<ToolStep> steps;
    QStringList toolCommand;
};

// A location with "@" is reached through the server's tools in a terminal, any other through the
// services.
bool ThroughTools(const QString& location);

enum class BackupRefusal { None, NoBackupFile, BackupFileExists };
enum class RestoreRefusal { None, NoBackupFile, TargetExists };

// Blanks alone are a file name here; only the existence check trims.
BackupRefusal CheckBackupRequest(const BackupRequest& request, const FileSystemProbe& files);
// A blank name is no name. A target file this workstation sees is never restored over, also when
// replacing.
RestoreRefusal CheckRestoreRequest(const RestoreRequest& request, const FileSystemProbe& files);

// The warnings that say why; empty for None.
QString RefusalText(BackupRefusal refusal);
QString RefusalText(RestoreRefusal refusal);

// The questions that guard the operations (the sweep asks none).
QString BackupQuestion();
QString RestoreQuestion();
QString ValidationQuestion();

// The options each service action is given.
TBackupOptions BackupOptions(const BackupRequest& request);
TRestoreOptions RestoreOptions(const RestoreRequest& request);
TValidateOptions ValidationOptions(const ValidationRequest& request);
TValidateOptions SweepOptions();

// The tool scripts that stand in for the services. The backup writes `temporary`, a file this run
// made beside the backup file, which takes the backup file's name once it is complete. A
// replacing restore proves the backup in a scratch database before it touches the existing one.
ToolScript BackupScript(const BackupRequest& request, const QString& temporary);
ToolScript RestoreScript(const RestoreRequest& request);
ToolScript ValidationScript(const ValidationRequest& request);
ToolScript SweepScript(const ValidationRequest& request);

// What a tool script that did not end well is reported as: the tools report in their terminal,
// so the window knows only that.
QString ToolFailureText();
