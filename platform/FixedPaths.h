#pragma once
// The only place that knows the fixed paths and names of the programs and files the system uses.

#include <QString>
#include <QStringList>

namespace FixedPaths {

// `folder` with a trailing slash; an empty text stays empty.
QString WithSlash(QString folder);

// Product folder, with a trailing slash: VARDENIX_DIR when set, else /var/opt/vardenix/.
QString ProductFolder();
// Default prefix of the proposed backup file name: `productFolder` + "Quorvex_".
QString DefaultBackupPrefix(const QString& productFolder);
// The temporary tool script in `productFolder`.
QString ToolScript(const QString& productFolder);
// The database server's command-line tools.
QString Gbak();
QString Gfix();
QString Isql();
// The database server's service control tool and its two commands' arguments.
QString ServiceTool();
QStringList ServiceStopArguments();
QStringList ServiceStartArguments();
// The client library file: QUORVEX_FBCLIENT when set, else DefaultClientLibrary().
QString ClientLibrary();
// The platform's client library, found by the loader's own search: libfbclient.so.2.
QString DefaultClientLibrary();
// Terminal emulators tried in order to show a tool script's run.
QStringList TerminalEmulators();
// The shell that runs a tool script when no terminal emulator is found.
QString Shell();

// Folder of the running program file, with a trailing slash.
QString ProgramFolder();
// The process's current directory, as the system reports it (no trailing slash).
QString CurrentDirectory();

}  // namespace FixedPaths
