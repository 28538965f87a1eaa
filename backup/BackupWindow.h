#pragma once
// The Backup window: the inputs, option boxes and buttons of the four operations (backup,
// restore, validation, sweep), the status pane they report in, the three service components
// through which they reach the database server, and the state the operations share.

#include <QList>
#include <QMdiSubWindow>
#include <QPoint>
#include <QString>

#include <memory>

#include "backup/StatusLog.h"
#include "backup/core/OffThread.h"
#include "backup/core/Operations.h"
#include "platform/FileDialogs.h"
#include "services/IBServices.h"

class ClientBinding;
class Clock;
class FileCopier;
class FileSystemProbe;
class MessageService;
class ProcessRunner;
class TDatabase;
class QCheckBox;
class QCloseEvent;
class QEvent;
class QGroupBox;
class QLineEdit;
class QMdiArea;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;

// The main window's client area, its toolbar and its bottom panel, in pixels.
struct FrameGeometry {
    int clientWidth;
    int clientHeight;
    int toolBarWidth;
    int toolBarHeight;
    int panelHeight;
};

// What the window works with: the program gives the real ones, tests their stand-ins.
struct BackupWindowDeps {
    MessageService& messages;
    FileDialogService& dialogs;
    ProcessRunner& processes;
    FileSystemProbe& files;
    Clock& clock;
    FileCopier& copier;
    ClientBinding& client;  // the client library the three service components go through
    TDatabase& database;    // the main connection, DbQuorvex
    QString computerName;   // ComputerName() in the program
    QString programFolder;  // where CaminhoBckp.ini is written
    QString currentDir;     // where CaminhoBckp.ini is read
    QString productFolder;  // the default backup prefix and the tool script's folder
    bool displayAvailable;  // tool scripts run in a terminal window, else in the shell
};

class TFBackup : public QMdiSubWindow {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 536;
    static constexpr int ClientHeight = 417;

    // Creates the window inside `area` (FormCreate): places it in the middle of the frame and
    // gives the three service components the main connection's credentials. Raises the client
    // library's error when the service components cannot be created.
    TFBackup(QMdiArea* area, const FrameGeometry& frame, const BackupWindowDeps& deps);
    ~TFBackup() override;

    // Where a window of outer size `width` x `height` goes in the frame: the middle of the area
    // between toolbar and bottom panel, each halving truncated on its own.
    static QPoint Placement(const FrameGeometry& frame, int width, int height);

    // Form dialogs of the three "..." buttons.
    static FileDialogSpec SaveDialog1();
    static FileDialogSpec OpenDialog1();
    static FileDialogSpec SaveDialog2();

    // State shared by the operations.
    bool EmProcessamento() const { return emProcessamento_; }
    const QString& NomeServidor() const { return nomeServidor_; }
    const QString& CaminhoBanco() const { return caminhoBanco_; }
    const QString& UsuarioBanco() const { return usuarioBanco_; }
    const QString& SenhaBanco() const { return senhaBanco_; }

    TIBBackupService& IBBackup() { return *ibBackup_; }
    TIBRestoreService& IBRestore() { return *ibRestore_; }
    TIBValidationService& IBValidation() { return *ibValidation_; }
    LogPane& Status() { return *status_; }

    // The controls in the window's tab order.
    QList<QWidget*> TabOrder() const;

    // Every activation: the services' location and credentials, and the three text boxes.
    void FormActivate();

    void DesabilitaGrupos();
    void HabilitaGrupos();

    // The four operations.
    void BtBackupClick();
    void BtRestoreClick();
    void BtVerifyClick();
    void BtSweepClick();

    // The "..." buttons and the exit from the backup file box.
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void ArquivoBackupExit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class OperationScope;
    class BusyMark;
    class ServiceGuard;

    // The three service components as the window was designed with them.
    void DesignServices();
    void CreateControls();
    void CreateValidationGroup();
    void CreateStatusPane();
    // The buttons' clicks, the tab order, the style and the window's key filter.
    void WireControls();
    void ConfiguraServicos();
    void MoveFocus(QWidget* from, bool forward);
    bool FormKeyDown(QWidget* target, int key);

    // What the controls ask for, with the state the operations share.
    BackupRequest ReadBackupRequest() const;
    RestoreRequest ReadRestoreRequest() const;
    ValidationRequest ReadValidationRequest() const;

    void Backup();
    // The backup through the backup component, after the same-drive question: the backup job,
    // waited for on a worker. False when the user declined at the question; raises on failure.
    bool RunBackupService(const BackupRequest& request, BusyMark& busy);
    void Restore();
    void Verify();
    void Sweep();
    // Validation and sweep through the validation component, with `options`.
    void RunValidationService(TValidateOptions options);
    // Runs a tool script in a terminal; a script that did not end well raises.
    void RunToolScript(const ToolScript& script);
    // Runs `action` (starts an action and gives its output lines) on a worker thread; each line is
    // shown in the status pane as it arrives, or steps the progress line.
    void FollowOutput(const std::function<void(const LineSink&)>& action, bool backupForm);
    // Runs an operation, showing what escapes it with the application's standard error display.
    template <typename Operation>
    void RunReportingErrors(Operation operation);

    BackupWindowDeps deps_;
    std::unique_ptr<TIBBackupService> ibBackup_;
    std::unique_ptr<TIBRestoreService> ibRestore_;
    std::unique_ptr<TIBValidationService> ibValidation_;

    QString nomeServidor_;
    QString caminhoBanco_;
    QString usuarioBanco_;
    QString senhaBanco_;
    bool emProcessamento_ = false;
    // Operations running on the stack; a close accepted meanwhile defers the deletion.
    int runningOperations_ = 0;
    bool deleteWhenDone_ = false;
    bool closing_ = false;

    QWidget* client_ = nullptr;
    QGroupBox* gbBackup_ = nullptr;
    QLineEdit* arquivoBackup_ = nullptr;
    QPushButton* bitBtn1_ = nullptr;
    QCheckBox* ignoraChecksumBackup_ = nullptr;
    QPushButton* btBackup_ = nullptr;
    QCheckBox* chkCopiaBanco_ = nullptr;
    QGroupBox* gbRestore_ = nullptr;
    QLineEdit* arquivoRestaura_ = nullptr;
    QPushButton* bitBtn2_ = nullptr;
    QLineEdit* bancodeDados_ = nullptr;
    QPushButton* bitBtn3_ = nullptr;
    QCheckBox* desativaIndices_ = nullptr;
    QCheckBox* naoValida_ = nullptr;
    QCheckBox* umaRelacaoPorVez_ = nullptr;
    QCheckBox* sobrescreve_ = nullptr;
    QPushButton* btRestore_ = nullptr;
    QGroupBox* gbValidation_ = nullptr;
    QCheckBox* ignoraCheckSum_ = nullptr;
    QCheckBox* validacaoCompleta_ = nullptr;
    QCheckBox* apenasVerificar_ = nullptr;
    QPushButton* btVerify_ = nullptr;
    QPushButton* btSweep_ = nullptr;
    QGroupBox* gbStatus_ = nullptr;
    QCheckBox* ckStatus_ = nullptr;
    QPlainTextEdit* richStatus_ = nullptr;
    std::unique_ptr<PlainTextLogPane> status_;
};

// The one Backup window; empty when none exists.
extern TFBackup* FBackup;

// The click of the main window's "Backup" button: creates the Backup window when there is none,
// then shows it as the active child window.
void SpBackupClick(QMdiArea* area, const FrameGeometry& frame, const BackupWindowDeps& deps);
