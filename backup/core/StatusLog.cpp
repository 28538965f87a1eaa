/*
 * Keeps an operation's status pane. OpenLog writes the header and an empty line, so the progress
 * line lands at index 2. CopyServiceOutput then reads each service line and passes it to
 * ShowOutputLine, which appends it or steps the progress text.
 */
#include "backup/core/StatusLog.h"

namespace ProgressLine {
QString P0() {
    return QStringLiteral("Processando dados");
}
QString P1() {
    return QStringLiteral("Processando dados...");
}
QString P2() {
    return QStringLiteral("Processando dados......");
}
QString P3() {
    return QStringLiteral("Processando dados.........");
}
}  // namespace ProgressLine

void OpenLog(LogPane& pane, const QString& header, const std::function<void()>& pumpEvents) {
    pane.Clear();
    pane.SetFocus();
    pane.Append(header);
    pane.Append(QString());
    if (pumpEvents) {
        pumpEvents();
    }
}

void AdvanceProgress(LogPane& pane) {
    using namespace ProgressLine;
    // A count of two means the header and the empty line only; the P0 appended here is stepped
    // below at once, so the first call leaves P1.
    if (pane.Count() == Index) {
        pane.Append(P0());
    }
    if (pane.Count() <= Index) {
        return;
    }
    const QString current = pane.Line(Index);
    if (current == P0()) {
        pane.SetLine(Index, P1());
    } else if (current == P1()) {
        pane.SetLine(Index, P2());
    } else if (current == P2()) {
        pane.SetLine(Index, P3());
    } else if (current == P3()) {
        // P3 wraps to P1, not P0, so the dots cycle 3, 6, 9, 3...
        pane.SetLine(Index, P1());
    }
}

void ShowOutputLine(LogPane& pane, const QString& line, bool verbose, bool backupForm) {
    if (verbose) {
        pane.Append(line);
    }
    if (!verbose || backupForm) {
        AdvanceProgress(pane);
    }
}

void CopyServiceOutput(LogPane& pane, const std::function<QString()>& readLine,
                       const std::function<bool()>& ended, const std::function<bool()>& verbose,
                       const std::function<void()>& pumpEvents, bool backupForm) {
    while (!ended()) {
        // Asked for each line, so switching the mode during a run takes effect at the next line.
        const bool shown = verbose();
        ShowOutputLine(pane, readLine(), shown, backupForm);
        if (pumpEvents) {
            pumpEvents();
        }
    }
}
