#pragma once
// Command lines of the database server's command-line tools, as lists of arguments: the first
// element is the tool, every fixed switch is an argument of its own and every value that the user
// or the settings supply is one argument, blanks and all.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// gbak: backup of "server:database" into `backupFile`.
QStringList BackupCommand(const QString& serverName, const QString& databaseName,
                          const QString& user, const QString& password, const QString& backupFile,
                          bool ignoreChecksum);

// gbak: restore of `backupFile` into `target` (a location as typed), replacing it or creating it.
QStringList RestoreCommand(const QString& backupFile, const QString& user, const QString& password,
                           bool replace, const QString& target, bool inactive, bool noValidity,
                           bool oneAtATime);

// gfix: validation of "server:database".
QStringList ValidateCommand(const QString& serverName, const QString& databaseName,
                            const QString& user, const QString& password, bool ignoreChecksum,
                            bool full, bool noUpdate);

// gfix: sweep of "server:database".
QStringList SweepCommand(const QString& serverName, const QString& databaseName,
                         const QString& user, const QString& password, bool ignoreChecksum);

// isql: drops the database at `location` (the statement comes through standard input, see
// DropDatabaseInput).
QStringList DropDatabaseCommand(const QString& location, const QString& user,
                                const QString& password);
QString DropDatabaseInput();  // "DROP DATABASE;\n"

// One step of a tool script: a command and, optionally, the text for its standard input; and the
// steps that clean up quietly when it fails, before the script stops.
struct ToolStep {
    QStringList command;
    std::optional<QString> input;
    std::vector<ToolStep> onFailure{};
};

// The name of the scratch database that a replacing restore tries first.
QString ScratchDatabaseName(const QString& target);

// The steps of a restore. Without `replace`, the restore command alone. With it, the existing
// database is replaced only once the backup file has been shown to restore completely: first a
// restore into the scratch database target + ".verificacao", then that scratch database is
// dropped, then the real restore; a tool script stops at the first step that fails. The trial
// replaces a scratch database left by an interrupted run, and a failed trial drops its partial
// scratch database before the script stops.
std::vector<ToolStep> GuardedRestoreSteps(const QString& backupFile, const QString& user,
                                          const QString& password, bool replace,
                                          const QString& target, bool inactive, bool noValidity,
                                          bool oneAtATime);

// The argument quoted for a POSIX shell: in single quotes, each ' written as '\''.
QString ShellQuote(const QString& argument);

// The command as a shell command line, every argument quoted.
QString ShellCommandLine(const QStringList& command);

// The command as the user reads it: arguments joined by blanks, quoted only where a blank or a
// character the shell would treat specially makes it necessary.
QString DisplayCommand(const QStringList& command);
