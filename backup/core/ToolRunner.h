#pragma once
// Runs the database server's command-line tools through a temporary shell script shown in a
// terminal window, and waits until that window has closed.

#include <QString>
#include <QStringList>

#include <vector>

#include "backup/core/ToolCommands.h"

class MessageService;
class ProcessRunner;

struct ToolRunnerDeps {
    MessageService& messages;
    ProcessRunner& processes;
    QString productFolder;  // where the script's run folder is made
    bool displayAvailable;  // whether a terminal window can be shown
};

// The text of the tool script: a window-size escape, the title, an empty line, the steps in order
// (every argument quoted for the shell; a step's input as a quoted here-document), a line that
// writes "0" into the file "status" beside the script once every step has succeeded, an empty
// line, "Pronto." and a pause that waits for any key. The script stops at the first step that
// fails, saying so before the pause.
QString ToolScriptText(const QString& title, const std::vector<ToolStep>& steps);

// The line the script prints when a step failed.
QString ToolScriptFailureLine();  // "ERRO: a operação não foi concluída."

// How a run of a tool script ended.
enum class ToolRun {
    Succeeded,  // the script ran to its end with every step succeeding
    Failed,     // it ran and stopped at a failed step, or did not get to its end
    NotRun,     // nothing ran, and the user has been told why
};

// Writes the script into a folder made for the run in the product folder (no other user can
// write there, or redirect the path the shell is given), runs it and waits for it, then removes
// the folder. Nothing runs, after a warning, when:
// - the folder made for the run turned out not to be a private one of ours;
// - a terminal cannot be started: the warning names `toolCommand`, the server tool's command
//   line the steps are there for.
// A folder or script that cannot be written raises EInOutError, which reaches the caller.
ToolRun ExecutaLote(const QString& title, const std::vector<ToolStep>& steps,
                    const QStringList& toolCommand, const ToolRunnerDeps& deps);
// A script of one step, `command`.
ToolRun ExecutaLote(const QString& title, const QStringList& command, const ToolRunnerDeps& deps);

// Runs the script in the first terminal emulator found (when a display is available), else with
// the shell directly, and waits until it has ended. True when it was started.
bool ExecutaEAguarda(const QString& script, ProcessRunner& processes, bool displayAvailable);

// Creates `path` afresh with `text`, readable and writable by its owner only, never through a
// symbolic link; the file must not exist. Raises EInOutError naming the path (or `shownPath`,
// when given) and the reason.
void WriteToolScript(const QString& path, const QString& text, const QString& shownPath = {});
