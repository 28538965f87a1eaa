/*
 * Turns the window's plain requests into the decisions of its four operations. A request is first
 * checked against a FileSystemProbe, and the refusal found there picks the warning text, with None
 * meaning no warning. The confirming question comes next, then either the option flags for the
 * service action or, for a location with "@", a ToolScript built from ToolCommands. Backup and
 * restore scripts put guarded steps beside the bare tool command; validation and sweep scripts
 * have one step equal to their command.
 */
#include "backup/core/Operations.h"

#include "backup/core/LocationRules.h"
#include "platform/FileSystemProbe.h"
#include "platform/Text.h"

namespace {

// A carriage return alone, not CR LF, breaks the warning and question texts into lines.
const QChar CR(13);

}  // namespace

bool ThroughTools(const QString& location) {
    return Contem(QStringLiteral("@"), location);
}

BackupRefusal CheckBackupRequest(const BackupRequest& request, const FileSystemProbe& files) {
    // The name is not trimmed here, so a name of blanks alone passes this check and reaches the
    // existence check trimmed.
    if (request.backupFile.isEmpty()) {
        return BackupRefusal::NoBackupFile;
    }
    // The trimmed name is probed, so " a.gbk" is refused when "a.gbk" exists.
    if (files.FileExists(TrimBlanks(request.backupFile))) {
        return BackupRefusal::BackupFileExists;
    }
    return BackupRefusal::None;
}

RestoreRefusal CheckRestoreRequest(const RestoreRequest& request, const FileSystemProbe& files) {
    // Unlike the backup check, a name of blanks alone counts as no name here.
    if (TrimBlanks(request.backupFile).isEmpty()) {
        return RestoreRefusal::NoBackupFile;
    }
    // The `replace` box is not consulted, so a replacing restore is refused just like a creating
    // one whenever the probe sees the target.
    if (files.FileExists(TrimBlanks(request.target))) {
        return RestoreRefusal::TargetExists;
    }
    return RestoreRefusal::None;
}

QString RefusalText(BackupRefusal refusal) {
    switch (refusal) {
        case BackupRefusal::None:
            break;
        case BackupRefusal::NoBackupFile:
            return QStringLiteral("O campo arquivo backup deve ser preenchido com o ") + CR +
                   QStringLiteral("endereço e nome do backup a ser criado.");
        case BackupRefusal::BackupFileExists:
            return QStringLiteral(
                "Já existe um arquivo com o local/nome especificado. A operação "
                "será abortada.");
    }
    // None leaves the switch and ends here with an empty text, the value callers take as no
    // warning.
    return {};
}

QString RefusalText(RestoreRefusal refusal) {
    switch (refusal) {
        case RestoreRefusal::None:
            break;
        case RestoreRefusal::NoBackupFile:
            return QStringLiteral("Deve-se informar o arquivo de backup!");
        case RestoreRefusal::TargetExists:
            return QStringLiteral(
                "Já existem um arquivo com o local/nome especificados e a operação "
                "deverá ser abortada.");
    }
    return {};
}

QString BackupQuestion() {
    return QStringLiteral(
               "Verifique se todos os usuários estão fora do sistema e clique em "
               "\"Sim\" para continuar!") +
           CR + QStringLiteral("Continuar?");
}

QString RestoreQuestion() {
    return QStringLiteral("ATENÇÃO: Para que a restauração de backup funcione,") + CR +
           QStringLiteral("é necessário que não haja nenhum usuáro conectado ao") + CR +
           QStringLiteral("banco de dados em questão, caso ele já exista.") + CR +
           QStringLiteral("Por este mesmo motivo, este programa será desconectado de") + CR +
           QStringLiteral("seu banco de dados, assim que for iniciado o processo.") + CR +
           QStringLiteral("Deseja prosseguir?");
}

QString ValidationQuestion() {
    return QStringLiteral("ATENÇÃO: Para que a validação de integridade funcione,") + CR +
           QStringLiteral("é necessário que não haja nenhum usuáro conectado ao") + CR +
           QStringLiteral("banco de dados em questão.") + CR +
           QStringLiteral("Por este mesmo motivo, este programa será desconectado de") + CR +
           QStringLiteral("seu banco de dados, assim que for iniciada a checagem.") + CR +
           QStringLiteral("Deseja prosseguir?");
}

TBackupOptions BackupOptions(const BackupRequest& request) {
    // IgnoreLimbo and ConvertExtTables are always set; only "Ignora checksum" adds a third flag.
    TBackupOptions options = Opt(TBackupOption::IgnoreLimbo) | Opt(TBackupOption::ConvertExtTables);
    if (request.ignoreChecksum) {
        options |= Opt(TBackupOption::IgnoreChecksums);
    }
    return options;
}

TRestoreOptions RestoreOptions(const RestoreRequest& request) {
    // Each box adds its flag on its own; Replace joins CreateNewDB instead of taking its place.
    TRestoreOptions options = Opt(TRestoreOption::NoShadow) | Opt(TRestoreOption::CreateNewDB);
    if (request.deactivateIndexes) {
        options |= Opt(TRestoreOption::DeactivateIndexes);
    }
    if (request.noValidity) {
        options |= Opt(TRestoreOption::NoValidityCheck);
    }
    if (request.oneAtATime) {
        options |= Opt(TRestoreOption::OneRelationAtATime);
    }
    if (request.replace) {
        options |= Opt(TRestoreOption::Replace);
    }
    return options;
}

TValidateOptions ValidationOptions(const ValidationRequest& request) {
    // KillShadows and ValidateDB are always set; CheckDB comes from checkOnly, which the tools get
    // as -no_update.
    TValidateOptions options = Opt(TValidateOption::KillShadows) | Opt(TValidateOption::ValidateDB);
    if (request.ignoreChecksum) {
        options |= Opt(TValidateOption::IgnoreChecksum);
    }
    if (request.full) {
        options |= Opt(TValidateOption::ValidateFull);
    }
    if (request.checkOnly) {
        options |= Opt(TValidateOption::CheckDB);
    }
    return options;
}

TValidateOptions SweepOptions() {
    // The sweep alone; the boxes do not change it.
    return Opt(TValidateOption::SweepDB);
}

// The steps write `temporary` and then rename it, while toolCommand names the backup file itself:
// it holds the command as asked, not as run.
ToolScript BackupScript(const BackupRequest& request, const QString& temporary) {
    return {QStringLiteral("Iniciando Backup"),
            BackupSteps(request.serverName, request.databaseName, request.user, request.password,
                        request.backupFile, temporary, request.ignoreChecksum),
            BackupCommand(request.serverName, request.databaseName, request.user, request.password,
                          request.backupFile, request.ignoreChecksum)};
}

// With `replace` the steps restore into a scratch copy before the target; without it they are the
// bare restore, the same line as toolCommand.
ToolScript RestoreScript(const RestoreRequest& request) {
    return {QStringLiteral("Iniciando restauracao"),
            GuardedRestoreSteps(request.backupFile, request.user, request.password, request.replace,
                                request.target, request.deactivateIndexes, request.noValidity,
                                request.oneAtATime),
            RestoreCommand(request.backupFile, request.user, request.password, request.replace,
                           request.target, request.deactivateIndexes, request.noValidity,
                           request.oneAtATime)};
}

namespace {

ToolScript OneToolScript(const QString& title, const QStringList& command) {
    // One step with no input, running the same command that toolCommand records.
    return {title, {{command, std::nullopt}}, command};
}

}  // namespace

ToolScript ValidationScript(const ValidationRequest& request) {
    return OneToolScript(
        QStringLiteral("Iniciando validacao"),
        ValidateCommand(request.serverName, request.databaseName, request.user, request.password,
                        request.ignoreChecksum, request.full, request.checkOnly));
}

// Only ignoreChecksum reaches the sweep; full and checkOnly are not read.
ToolScript SweepScript(const ValidationRequest& request) {
    return OneToolScript(QStringLiteral("Iniciando compactacao"),
                         SweepCommand(request.serverName, request.databaseName, request.user,
                                      request.password, request.ignoreChecksum));
}

QString ToolFailureText() {
    return QStringLiteral(
        "A ferramenta do servidor não concluiu a operação. Veja as mensagens "
        "na janela do terminal.");
}
