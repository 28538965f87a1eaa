// Time to append lines to the status pane while the window processes its messages once per
// line, as an operation's output loop does. Printed for growing line counts, so that the time per
// line staying flat shows the cost is proportional to the lines. Three loops: appending alone,
// processing messages (and so painting) after every line, and the EventPump the window uses.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <cstdio>

#include "backup/StatusLog.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(532, 201);
    edit.show();
    PlainTextLogPane pane(&edit);

    const char* names[] = {"append only", "append + paint per line", "append + EventPump"};
    std::printf("%-24s %10s %12s %18s\n", "loop", "lines", "seconds", "microseconds/line");
    for (int mode = 0; mode < 3; ++mode) {
        for (const int lines : {10000, 25000, 50000, 100000}) {
            pane.Clear();
            QCoreApplication::processEvents();
            EventPump throttled(&edit);
            QElapsedTimer timer;
            timer.start();
            OpenLog(pane, QStringLiteral("Iniciando backup..."),
                    [] { QCoreApplication::processEvents(); });
            for (int i = 0; i < lines; ++i) {
                pane.Append(QStringLiteral("gbak:    writing data for table ITEMS_%1").arg(i));
                AdvanceProgress(pane);
                if (mode == 1) {
                    QCoreApplication::processEvents();
                } else if (mode == 2) {
                    throttled();
                }
            }
            const double seconds = timer.nsecsElapsed() / 1e9;
            std::printf("%-24s %10d %12.3f %18.2f\n", names[mode], lines, seconds,
                        seconds * 1e6 / lines);
        }
    }
    return 0;
}
