/*
 * Asks each top-level window to close, then retries on a timer while any stays visible; `done`
 * runs once, only after none is.
 */
#include "CloseWindows.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {

bool AnyWindowOpen() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget* window : windows) {
        if (window->isVisible()) {
            return true;
        }
    }
    return false;
}

}  // namespace

void CloseWindowsThen(std::function<void()> done, int retryMs) {
    QApplication::closeAllWindows();
    if (AnyWindowOpen()) {
        // Moving `done` into each retry keeps one copy alive across retries; with qApp as context,
        // no retry runs once the application object is gone.
        QTimer::singleShot(retryMs, qApp, [done = std::move(done), retryMs]() mutable {
            CloseWindowsThen(std::move(done), retryMs);
        });
        return;
    }
    done();
}
