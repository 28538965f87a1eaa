#pragma once
// The main window: an MDI frame whose toolbar opens the one Backup window or ends the program,
// and which owns the main database connection.

#include <QMainWindow>
#include <QRect>
#include <QSize>

#include "settings/Database.h"

class ClientBinding;
class Clock;
class FileCopier;
class FileDialogService;
class FileSystemProbe;
class MessageService;
class ProcessRunner;
class QLabel;
class QMdiArea;
class QStatusBar;
class QToolBar;
class QToolButton;

// What the main window works with; the program wires the real ones, tests their fakes.
struct MenuPrinDeps {
    MessageService& messages;
    FileDialogService& dialogs;
    ProcessRunner& processes;
    FileSystemProbe& files;
    Clock& clock;
    FileCopier& copier;
    ClientBinding& client;  // the client library the connection and the services go through
    QString programFolder;  // where Quorvex.ini and Aliases.ini live
    QString currentDir;     // where Caminho.Dir and Caminho.Ini live
    QString productFolder;  // the product's own files: backups proposed there, tool scripts
    QString computerName;
    bool displayAvailable;  // DisplayAvailable() in the program
};

class TMenuPrin : public QMainWindow {
    Q_OBJECT
public:
    static QString Caption();

    explicit TMenuPrin(const MenuPrinDeps& deps, QWidget* parent = nullptr);
    ~TMenuPrin() override;

    TDatabase& DbQuorvex() { return dbQuorvex_; }
    // True when the creation asked for the end of the program (the connection failed).
    bool TerminateRequested() const { return terminateRequested_; }
    QMdiArea* MdiArea() const { return mdiArea_; }

    void SpBackupClick();
    void SpSairClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildToolBar();
    void BuildStatusPanel();
    void FormCreate();

    MenuPrinDeps deps_;
    TDatabase dbQuorvex_;
    bool terminateRequested_ = false;
    QMdiArea* mdiArea_ = nullptr;
    QToolBar* toolBar1_ = nullptr;
    QStatusBar* panel1_ = nullptr;
};

// Where a flat toolbar button of size `button` draws an image and a caption of the given sizes:
// the image above the caption, `spacing` pixels between them, the pair centred.
struct SpeedButtonGlyphs {
    QRect image;
    QRect caption;
};
SpeedButtonGlyphs SpeedButtonLayout(const QSize& button, const QSize& image, const QSize& caption,
                                    int spacing);

// The process-wide format settings fixed at start.
void ApplyFixedFormats();
