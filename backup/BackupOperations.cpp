// The four operations of the Backup window: backup, restore, validation and sweep, each through
// the service components or, for a location with "@", through the server's command-line tools.

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <exception>

#include "backup/BackupWindow.h"
#include "backup/DatabaseCopy.h"
#include "backup/core/BackupChecks.h"
#include "backup/core/LocationRules.h"
#include "backup/core/OffThread.h"
#include "backup/core/TemporaryBackupFile.h"
#include "backup/core/ToolCommands.h"
#include "backup/core/ToolRunner.h"
#include "jobs/BackupJob.h"
#include "jobs/JobOutput.h"
#include "jobs/RepairJob.h"
#include "jobs/RestoreJob.h"
#include "platform/FileSystemProbe.h"
#include "platform/Messages.h"
#include "services/IB.h"
#include "settings/Database.h"
#include "settings/IniFile.h"

namespace {

const QChar CR(13);

const QString& ReadyLine() {
    static const QString line = QStringLiteral("Pronto.");
    return line;
}

// Pending messages, after the log's header lines. While a service action runs, its calls wait on
// a worker thread and the window goes on reacting all the time.
void PumpEvents() {
    QCoreApplication::processEvents();
}

// A tool script that did not end well is a failure like any other.
class EToolFailed : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// A tool script that never ran ends the operation too, but the runner has told the user why
// already: nobody shows it again.
class EToolNotRun : public EDatabaseError {
public:
    EToolNotRun() : EDatabaseError(QStringLiteral("A ferramenta do servidor não foi executada.")) {}
};

// A backup job that did not complete, with its words.
class EBackupFailed : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

}  // namespace

// Counts an operation while it is on the stack, so that a close accepted before it set the busy
// mark deletes the window only once the operation has returned.
class TFBackup::OperationScope {
public:
    explicit OperationScope(TFBackup& window) : window_(window) { ++window_.runningOperations_; }
    ~OperationScope() {
        if (--window_.runningOperations_ == 0 && window_.deleteWhenDone_) {
            window_.deleteLater();
        }
    }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    TFBackup& window_;
};

// The busy mark, cleared on every way out once it has been set.
class TFBackup::BusyMark {
public:
    explicit BusyMark(TFBackup& window) : window_(window) {}
    ~BusyMark() { Clear(); }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

    void Set() {
        window_.emProcessamento_ = true;
        set_ = true;
    }
    void Clear() {
        if (set_) {
            window_.emProcessamento_ = false;
            set_ = false;
        }
    }

private:
    TFBackup& window_;
    bool set_ = false;
};

// The clean-up of a service path: the component detached and the groups enabled, however the path
// ends. The detach waits on the worker while the groups are still disabled, so no second operation
// can start under it. On the normal way out a failed detach is an error of the run; after an
// error, the first error is the one the user sees.
class TFBackup::ServiceGuard {
public:
    ServiceGuard(TFBackup& window, TIBCustomService& service)
        : window_(window), service_(service) {}
    ~ServiceGuard() {
        if (finished_) {
            return;
        }
        try {
            Detach();
        } catch (...) {
        }
        window_.HabilitaGrupos();
    }
    ServiceGuard(const ServiceGuard&) = delete;
    ServiceGuard& operator=(const ServiceGuard&) = delete;

    void Finish() {
        finished_ = true;
        try {
            Detach();
        } catch (...) {
            window_.HabilitaGrupos();
            throw;
        }
        window_.HabilitaGrupos();
    }

private:
    void Detach() {
        if (service_.Active()) {
            RunOffThread([this] { service_.SetActive(false); });
        }
    }

    TFBackup& window_;
    TIBCustomService& service_;
    bool finished_ = false;
};

template <typename Operation>
void TFBackup::RunReportingErrors(Operation operation) {
    OperationScope running(*this);
    // The application's standard error display for whatever the operation does not handle.
    try {
        operation();
    } catch (const EToolNotRun&) {
    } catch (const Exception& e) {
        deps_.messages.ShowException(e.Message());
    } catch (const std::exception& e) {
        deps_.messages.ShowException(QString::fromLocal8Bit(e.what()));
    }
}

void TFBackup::BtBackupClick() {
    RunReportingErrors([this] { Backup(); });
}

void TFBackup::BtRestoreClick() {
    RunReportingErrors([this] { Restore(); });
}

void TFBackup::BtVerifyClick() {
    RunReportingErrors([this] { Verify(); });
}

void TFBackup::BtSweepClick() {
    RunReportingErrors([this] { Sweep(); });
}

BackupRequest TFBackup::ReadBackupRequest() const {
    return {ibBackup_->ServerName(),
            ibBackup_->DatabaseName,
            caminhoBanco_,
            usuarioBanco_,
            senhaBanco_,
            arquivoBackup_->text(),
            ignoraChecksumBackup_->isChecked(),
            chkCopiaBanco_->isChecked()};
}

RestoreRequest TFBackup::ReadRestoreRequest() const {
    return {arquivoRestaura_->text(),
            bancodeDados_->text(),
            usuarioBanco_,
            senhaBanco_,
            desativaIndices_->isChecked(),
            naoValida_->isChecked(),
            umaRelacaoPorVez_->isChecked(),
            sobrescreve_->isChecked()};
}

ValidationRequest TFBackup::ReadValidationRequest() const {
    return {ibValidation_->ServerName(),
            ibValidation_->DatabaseName,
            usuarioBanco_,
            senhaBanco_,
            ignoraCheckSum_->isChecked(),
            validacaoCompleta_->isChecked(),
            apenasVerificar_->isChecked()};
}

void TFBackup::RunToolScript(const ToolScript& script) {
    const ToolRunnerDeps tools{deps_.messages, deps_.processes, deps_.productFolder,
                               deps_.displayAvailable};
    switch (ExecutaLote(script.title, script.steps, script.toolCommand, tools)) {
        case ToolRun::Succeeded:
            return;
        case ToolRun::Failed:
            throw EToolFailed(ToolFailureText());
        case ToolRun::NotRun:
            throw EToolNotRun();
    }
}

void TFBackup::Backup() {
    status_->Clear();
    status_->SetFocus();
    const BackupRequest request = ReadBackupRequest();
    const BackupRefusal refusal = CheckBackupRequest(request, deps_.files);
    if (refusal != BackupRefusal::None) {
        deps_.messages.MessageDlg(RefusalText(refusal), MsgDlgType::Warning, mbOK);
        return;
    }
    if (deps_.messages.MessageBox(BackupQuestion(), AttentionCaption(), WarningQuestionFlags) !=
        IDYES) {
        return;
    }
    OpenLog(*status_, QStringLiteral("Iniciando backup..."), PumpEvents);
    BusyMark busy(*this);
    busy.Set();

    if (!VerificaEspacoLivre(request.backupFile, deps_.files, deps_.messages)) {
        return;
    }

    try {
        if (ThroughTools(request.serverName)) {
            // gbak writes a file of this run's own, which the script names as the backup only
            // once gbak has succeeded; whatever a run cut short left there goes with it.
            const TemporaryBackupFile temporary(request.backupFile);
            RunToolScript(BackupScript(request, temporary.Path()));
        } else if (!RunBackupService(request, busy)) {
            return;
        }
    } catch (const Exception& e) {
        busy.Clear();
        status_->Append(QStringLiteral("Error."));
        if (dynamic_cast<const EToolNotRun*>(&e) == nullptr) {
            deps_.messages.MessageDlg(QStringLiteral("Erro ao fazer o backup: ") + CR + e.Message(),
                                      MsgDlgType::Warning, mbOK);
        }
        return;
    }

    if (request.copyDatabase) {
        const DatabaseCopyDeps copy{deps_.messages, deps_.processes, deps_.files, deps_.copier};
        if (ParaServicoBanco(copy)) {
            CopiaArquivoBanco(request.databasePath, request.backupFile, copy);
            IniciaServicoBanco(copy);
        }
    }
    status_->Append(ReadyLine());
    busy.Clear();
}

bool TFBackup::RunBackupService(const BackupRequest& request, BusyMark& busy) {
    ServiceGuard guard(*this, *ibBackup_);
    if (!VerificaMesmaUnidade(request.databasePath, request.backupFile, deps_.files,
                              deps_.messages)) {
        busy.Clear();
        guard.Finish();
        return false;
    }
    ibBackup_->BackupFile = QStringList{request.backupFile};
    ibBackup_->Options = BackupOptions(request);
    DesabilitaGrupos();
    RunOffThread([this] { ibBackup_->SetActive(true); });
    // The backup job, as a plain backup: the file becomes a backup under the typed name only once
    // the server has finished it, with its counts file beside it; a run cut short leaves nothing
    // there that looks like one. The backup's form of the loop: the progress line steps after
    // every line.
    BackupJobRequest plain;
    plain.target = request.backupFile;
    BackupJobResult result;
    FollowOutput(
        [this, &plain, &result](const LineSink& sink) {
            LineOutput output(sink);
            result = BackupJob(deps_.client, deps_.clock, output).Run(*ibBackup_, plain);
        },
        true);
    guard.Finish();
    if (!result.complete) {
        throw EBackupFailed(result.failure);
    }
    if (!result.countsError.isEmpty()) {
        // The backup is whole; only a later verify or rotation misses what the file would say.
        const QString text =
            QStringLiteral("O backup foi concluído, mas o arquivo de contagens não foi gravado: %1")
                .arg(result.countsError);
        status_->Append(text);
        deps_.messages.MessageDlg(text, MsgDlgType::Warning, mbOK);
    }
    return true;
}

void TFBackup::Restore() {
    status_->Clear();
    if (TrimBlanks(arquivoRestaura_->text()).isEmpty()) {
        BitBtn2Click();
    }
    const RestoreRequest request = ReadRestoreRequest();
    const RestoreRefusal refusal = CheckRestoreRequest(request, deps_.files);
    if (refusal != RestoreRefusal::None) {
        deps_.messages.MessageDlg(RefusalText(refusal), MsgDlgType::Warning, mbOK);
        if (refusal == RestoreRefusal::NoBackupFile) {
            arquivoRestaura_->clear();
            arquivoRestaura_->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (deps_.messages.MessageDlg(RestoreQuestion(), MsgDlgType::Confirmation, mbYes | mbNo) !=
        mrYes) {
        return;
    }
    BusyMark busy(*this);
    busy.Set();
    deps_.database.Close();
    OpenLog(*status_, QStringLiteral("Iniciando restauração..."), PumpEvents);

    if (ThroughTools(request.target)) {
        RunToolScript(RestoreScript(request));
    } else {
        ServiceGuard guard(*this, *ibRestore_);
        ibRestore_->BackupFile = QStringList{request.backupFile};
        const DatabaseLocation split = SeparaLocalBanco(request.target, deps_.computerName);
        nomeServidor_ = split.NomeServidor;
        caminhoBanco_ = split.CaminhoBanco;
        ibRestore_->SetServerName(nomeServidor_);
        ibRestore_->DatabaseName = QStringList{caminhoBanco_};
        // Disabled before the window first waits for the server, so nothing else starts meanwhile.
        DesabilitaGrupos();
        RunOffThread([this] { ibRestore_->SetActive(true); });
        ibRestore_->Options = RestoreOptions(request);
        // The checked restore counts a restore as done only when the server says it finished, and
        // proves the backup before it replaces anything; it waits for the server on the worker too.
        QString notice;
        FollowOutput(
            [this, &notice](const LineSink& sink) {
                LineOutput output(sink);
                notice = RestoreJob(output).Run(*ibRestore_).notice;
            },
            false);
        guard.Finish();
        // A restore that succeeded but left something for the user to know (a scratch database
        // the server would not let go of) says so in the pane, whatever the status box says.
        if (!notice.isEmpty()) {
            status_->Append(notice);
            deps_.messages.MessageDlg(notice, MsgDlgType::Information, mbOK);
        }
    }
    status_->Append(ReadyLine());
}

void TFBackup::Verify() {
    status_->Clear();
    if (deps_.messages.MessageDlg(ValidationQuestion(), MsgDlgType::Confirmation, mbYes | mbNo) !=
        mrYes) {
        return;
    }
    BusyMark busy(*this);
    busy.Set();
    deps_.database.Close();
    OpenLog(*status_, QStringLiteral("Iniciando verificação..."), PumpEvents);

    const ValidationRequest request = ReadValidationRequest();
    if (ThroughTools(request.serverName)) {
        RunToolScript(ValidationScript(request));
    } else {
        RunValidationService(ValidationOptions(request));
    }
    status_->Append(ReadyLine());
}

void TFBackup::FollowOutput(const std::function<void(const LineSink&)>& action, bool backupForm) {
    // The box is read here, on the window's thread, for each line as it arrives.
    RunOffThread(action, [this, backupForm](const QString& line) {
        ShowOutputLine(*status_, line, ckStatus_->isChecked(), backupForm);
    });
}

void TFBackup::RunValidationService(TValidateOptions options) {
    ibValidation_->Options = options;
    ServiceGuard guard(*this, *ibValidation_);
    // Disabled before the window first waits for the server, so nothing else starts meanwhile.
    DesabilitaGrupos();
    RunOffThread([this] { ibValidation_->SetActive(true); });
    FollowOutput(
        [this](const LineSink& sink) {
            LineOutput output(sink);
            RepairJob(output).Run(*ibValidation_);
        },
        false);
    guard.Finish();
}

void TFBackup::Sweep() {
    BusyMark busy(*this);
    busy.Set();
    // No question, and the main connection stays open.
    OpenLog(*status_, QStringLiteral("Iniciando compactação..."), PumpEvents);

    const ValidationRequest request = ReadValidationRequest();
    if (ThroughTools(request.serverName)) {
        RunToolScript(SweepScript(request));
    } else {
        RunValidationService(SweepOptions());
    }
    status_->Append(ReadyLine());
}
