#pragma once
// The status log of the Backup window: the lines of its status pane, the progress line that
// stands in for a service's output in quiet mode, and the loop that copies that output.

#include <QString>

#include <functional>

// The six operations the log uses on its pane. Lines are addressed by zero-based index; an empty
// line counts as a line.
class LogPane {
public:
    virtual ~LogPane() = default;
    virtual void Clear() = 0;
    virtual void SetFocus() = 0;
    virtual void Append(const QString& line) = 0;
    virtual int Count() const = 0;
    virtual QString Line(int index) const = 0;
    virtual void SetLine(int index, const QString& text) = 0;
};

// The four texts of the progress line.
namespace ProgressLine {
inline constexpr int Index = 2;
QString P0();  // "Processando dados"
QString P1();  // "Processando dados..."
QString P2();  // "Processando dados......"
QString P3();  // "Processando dados........."
}  // namespace ProgressLine

// Opens the log of an operation: clears the pane, focuses it, appends the header line and an
// empty line, and lets the window process pending messages.
void OpenLog(LogPane& pane, const QString& header, const std::function<void()>& pumpEvents);

// One step of the progress line (line index 2): appended as P0 when the log holds exactly two
// lines, then P0 -> P1 -> P2 -> P3 -> P1 ...; a line 2 of any other text is left alone.
void AdvanceProgress(LogPane& pane);

// One output line of a service action: appended when `verbose`, else dropped with a step of the
// progress line; in the backup form the progress line steps after a shown line too.
void ShowOutputLine(LogPane& pane, const QString& line, bool verbose, bool backupForm);

// Copies a started service action's output into the log until `ended` says so. `verbose` is
// asked before every line: true appends the line, false drops it and advances the progress line.
// In the backup form the progress line advances after every line, shown or not. `pumpEvents`
// runs after every line.
void CopyServiceOutput(LogPane& pane, const std::function<QString()>& readLine,
                       const std::function<bool()>& ended, const std::function<bool()>& verbose,
                       const std::function<void()>& pumpEvents, bool backupForm);
