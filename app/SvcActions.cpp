// restore, validate and sweep: their jobs with what the arguments ask for.
#include "app/SvcActions.h"

#include "app/SvcOutput.h"
#include "jobs/BackupFileStreams.h"
#include "jobs/RepairJob.h"
#include "jobs/RestoreJob.h"
#include "services/IBServices.h"

namespace {

constexpr OptionSwitch<TRestoreOption> RestoreSwitches[] = {
    {"--replace", TRestoreOption::Replace},
    {"--deactivate-indexes", TRestoreOption::DeactivateIndexes},
    {"--no-validity", TRestoreOption::NoValidityCheck},
    {"--one-at-a-time", TRestoreOption::OneRelationAtATime},
    {"--no-shadow", TRestoreOption::NoShadow}};

constexpr OptionSwitch<TValidateOption> ValidateSwitches[] = {
    {"--full", TValidateOption::ValidateFull},
    {"--check-only", TValidateOption::CheckDB},
    {"--ignore-checksum", TValidateOption::IgnoreChecksum},
    {"--kill-shadows", TValidateOption::KillShadows},
    {"--mend", TValidateOption::MendDB}};

// The repair action with `options` on the database; its lines are printed as they come.
int Repair(const SvcContext& c, const QString& database, TValidateOptions options) {
    TIBValidationService validation(c.client);
    Configure(validation, c.settings);
    validation.DatabaseName = database;
    validation.Options = options;
    TerminalLines lines(true, c.out, nullptr);
    RepairJob(lines).Run(validation);
    return 0;
}

}  // namespace

int RestoreAction(const SvcContext& c, const QStringList& args, int start) {
    const ActionArgs a =
        ParseAction(args, start, SwitchNames(RestoreSwitches, {QStringLiteral("--stream")}),
                    {QStringLiteral("--page-size"), QStringLiteral("--page-buffers")});
    ExpectPositionals(a, 2, "restore BACKUP_FILE DATABASE");
    TIBRestoreService restore(c.client);
    Configure(restore, c.settings);
    restore.BackupFile = QStringList{a.positionals[0]};
    restore.DatabaseName = QStringList{a.positionals[1]};
    // Without --page-size the database keeps the page size it was backed up with, as the
    // server's own tools do.
    restore.PageSize = 0;
    if (const auto pageSize = a.Value("--page-size")) {
        restore.PageSize = PositiveNumber(QStringLiteral("--page-size"), *pageSize);
    }
    if (const auto pageBuffers = a.Value("--page-buffers")) {
        restore.PageBuffers = PositiveNumber(QStringLiteral("--page-buffers"), *pageBuffers);
    }
    restore.Options = Opt(TRestoreOption::CreateNewDB) | SwitchedOptions(a, RestoreSwitches);
    const auto lines = TerminalLines::ForRuns(c.settings.verbose, c.out, c.err);
    // Only this computer unpacks a compressed backup.
    const bool stream = a.Has("--stream") || IsZstdName(a.positionals[0]);
    const RestoreJobResult result = stream
                                        ? RestoreJob(*lines).RunStreamed(restore, a.positionals[0])
                                        : RestoreJob(*lines).Run(restore);
    // The database is usable; what is left to say goes where messages go.
    if (!result.notice.isEmpty()) {
        Print(c.err, result.notice);
    }
    return 0;
}

int ValidateAction(const SvcContext& c, const QStringList& args, int start) {
    const ActionArgs a = ParseAction(args, start, SwitchNames(ValidateSwitches));
    ExpectPositionals(a, 1, "validate DATABASE");
    return Repair(c, a.positionals[0],
                  Opt(TValidateOption::ValidateDB) | SwitchedOptions(a, ValidateSwitches));
}

int SweepAction(const SvcContext& c, const QStringList& args, int start) {
    const ActionArgs a = ParseAction(args, start, {});
    ExpectPositionals(a, 1, "sweep DATABASE");
    return Repair(c, a.positionals[0], Opt(TValidateOption::SweepDB));
}
