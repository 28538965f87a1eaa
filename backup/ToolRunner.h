#pragma once
// Runs the database server's command-line tools through a temporary shell script shown in a
// terminal window, and waits until that window has closed.

#include <QString>
#include <QStringList>

#include <vector>

#include "backup/ToolCommands.h"

class MessageService;
class ProcessRunner;

struct ToolRunnerDeps {
    MessageService& messages;
    ProcessRunner& processes;
};

// The text of the tool script: a window-size escape, the title, an empty line, the steps in order
// (every argument quoted for the shell; a step's input as a quoted here-document), an empty line,
// "Pronto." and a pause that waits for Enter. The script stops at the first step that fails,
// saying so before the pause.
QString ToolScriptText(const QString& title, const std::vector<ToolStep>& steps);

// The line the script prints when a step failed.
QString ToolScriptFailureLine();  // "ERRO: a operação não foi concluída."

// Writes the script, runs it and waits for it. True when the terminal (or shell) was started and
// has ended, whatever the tools' own results; false when nothing ran, after a warning:
// - an old script that cannot be deleted;
// - a terminal that cannot be started (the script is then left on disk).
// A script that cannot be written raises EInOutError, which reaches the caller.
bool ExecutaLote(const QString& title, const std::vector<ToolStep>& steps,
                 const ToolRunnerDeps& deps);
bool ExecutaLote(const QString& title, const QStringList& command, const ToolRunnerDeps& deps);

// Runs the script in the first terminal emulator found (when a display is available), else with
// the shell directly, and waits until it has ended. True when it was started.
bool ExecutaEAguarda(const QString& script, ProcessRunner& processes);

// Creates `path` afresh with `text`, readable and writable by its owner only, never through a
// symbolic link; the file must not exist. Raises EInOutError naming the path and the reason.
void WriteToolScript(const QString& path, const QString& text);
