// quorvex-backup: the Backup utility's window program.
#include <QApplication>

#include "app/MenuPrin.h"
#include "app/QtTranslations.h"
#include "backup/DatabaseCopy.h"
#include "platform/Clock.h"
#include "platform/FileDialogs.h"
#include "platform/FileSystemProbe.h"
#include "platform/FixedPaths.h"
#include "platform/Machine.h"
#include "platform/Messages.h"
#include "platform/ProcessRunner.h"
#include "services/IBIntf.h"

int main(int argc, char** argv) {
    AplicaFormatosFixos();
    QApplication app(argc, argv);
    InstallQtTranslations(app);

    QtMessageService messages;
    QtFileDialogService dialogs;
    PosixProcessRunner processes(500, PauseWithEvents);
    PosixFileSystemProbe files;
    SystemClock clock;
    ProgressFileCopier copier;
    const MenuPrinDeps deps{messages,
                            dialogs,
                            processes,
                            files,
                            clock,
                            copier,
                            FixedPaths::ProgramFolder(),
                            FixedPaths::CurrentDirectory(),
                            ComputerName()};
    int code = 1;
    {
        // The window and its connection go before the library they use.
        TMenuPrin menu(deps);
        if (!menu.TerminateRequested()) {
            messages.SetParent(&menu);
            dialogs.SetParent(&menu);
            menu.showMaximized();
            code = QApplication::exec();
        }
    }
    ReleaseClientLibrary();
    return code;
}
