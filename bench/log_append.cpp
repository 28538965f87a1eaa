// Time to append lines to the status pane while the window processes its messages once per
// line, as an operation's output loop does. Printed for growing line counts, so that time per
// line staying flat shows the cost is proportional to the lines.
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

    std::printf("%10s %12s %16s\n", "lines", "seconds", "microseconds/line");
    for (const int lines : {10000, 25000, 50000, 100000}) {
        pane.Clear();
        QElapsedTimer timer;
        timer.start();
        AbreLog(pane, QStringLiteral("Iniciando backup..."),
                [] { QCoreApplication::processEvents(); });
        for (int i = 0; i < lines; ++i) {
            pane.Append(QStringLiteral("gbak:    writing data for table ITEMS_%1").arg(i));
            AvancaProgresso(pane);
            QCoreApplication::processEvents();
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("%10d %12.3f %16.2f\n", lines, seconds, seconds * 1e6 / lines);
    }
    return 0;
}
