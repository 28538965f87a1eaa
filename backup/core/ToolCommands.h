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

// The steps of a backup through gbak: it writes `temporary` (a file beside `backupFile` that this
// run made), which takes the name `backupFile` only once gbak has succeeded, and only where
// nothing has that name by then; when either fails, the temporary file is removed.
struct ToolStep;
std::vector<ToolStep> BackupSteps(const QString& serverName, const QString& databaseName,
                                  const QString& user, const QString& password,
                                  const QString& backupFile, const QString& temporary,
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

// isql: creates an empty database at `location`, and fails when anything is there already (the
// statement comes through standard input, see CreateDatabaseInput).
QStringList CreateDatabaseCommand(const QString& user, const QString& password);
QString CreateDatabaseInput(const QString& location);  // "CREATE DATABASE '...';\n"

// A step that only prints `text` on a line of its own.
ToolStep SayStep(const QString& text);

// The steps of a restore; a tool script stops at the first step that fails, and gbak fails also
// for a database it restored but left offline. Without `replace`, the restore command alone.
// With it, the existing database is replaced only once the backup has restored completely into
// a scratch database under a new name nobody can foresee (ScratchDatabaseName):
// - the scratch name is claimed by creating an empty database there, which fails, stopping the
//   script, when anything is there already (a link included): the script never replaces, and
//   never drops, a database it did not create;
// - the backup is restored over the claimed scratch; when that fails the scratch is dropped;
// - the target is replaced; when that fails the scratch, whole and proven, stays where the
//   script has said;
// - only then the scratch is dropped.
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
