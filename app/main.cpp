// quorvex-backup: the Backup utility's window program.
#include <QApplication>

#include "app/MenuPrin.h"
#include "app/QtTranslations.h"
#include "app/VersionOption.h"
#include "backup/DatabaseCopy.h"
#include "platform/Clock.h"
#include "platform/CloseWindows.h"
#include "platform/FileDialogs.h"
#include "platform/FileSystemProbe.h"
#include "platform/FixedPaths.h"
#include "platform/Machine.h"
#include "platform/Messages.h"
#include "platform/ProcessRunner.h"
#include "platform/StopSignals.h"
#include "platform/Text.h"
#include "services/IBIntf.h"

namespace {

// Shows the main window until it is closed or a stop signal comes; the exit status.
int RunMainWindow(QApplication& app, const MenuPrinDeps& deps, QtMessageService& messages,
                  QtFileDialogService& dialogs, ClientBinding& client) {
    int code = 1;
    {
        // A stop signal closes the windows as a user would, an operation still running keeping
        // them open until it has unwound, and cuts the server connections, so that an operation
        // waiting on the server fails at once. A connection still being made cannot be cut: a
        // second signal ends the program without waiting for it.
        const StopSignalWatcher watcher([&app, &client](int signal) {
            QMetaObject::invokeMethod(
                &app,
                [signal] {
                    CloseWindowsThen(
                        [signal] { QCoreApplication::exit(StopSignals::ExitStatus(signal)); });
                },
                Qt::QueuedConnection);
            client.ShutdownConnections();
        });
        // The window and its connection go before the library they use.
        TMenuPrin menu(deps);
        // A stop that came while the window was being made ends the program here: the event
        // loop would forget it.
        if (!menu.TerminateRequested() && StopSignals::Received() == 0) {
            messages.SetParent(&menu);
            dialogs.SetParent(&menu);
            menu.showMaximized();
            code = QApplication::exec();
        }
    }
    if (const int signal = StopSignals::Received(); signal != 0) {
        code = StopSignals::ExitStatus(signal);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Before the application object, which would need a display.
    if (AsksVersion(argc, argv)) {
        return PrintVersion("quorvex-backup");
    }
    // Before any thread exists and before the client library is loaded.
    StopSignals::Block();
    ApplyFixedFormats();
    QApplication app(argc, argv);
    UseUtf8CharacterType();
    InstallQtTranslations(app);

    QtMessageService messages;
    QtFileDialogService dialogs;
    PosixProcessRunner processes(500, PauseWithEvents);
    PosixFileSystemProbe files;
    SystemClock clock;
    ProgressFileCopier copier;
    ClientBinding& client = ProcessClientBinding();
    const MenuPrinDeps deps{messages,
                            dialogs,
                            processes,
                            files,
                            clock,
                            copier,
                            client,
                            FixedPaths::ProgramFolder(),
                            FixedPaths::CurrentDirectory(),
                            FixedPaths::ProductFolder(),
                            ComputerName(),
                            DisplayAvailable()};
    const int code = RunMainWindow(app, deps, messages, dialogs, client);
    client.Release();
    return code;
}
