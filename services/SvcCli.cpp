#include "SvcCli.h"

#include <QString>

#include <functional>
#include <optional>

#include "IB.h"
#include "IBServices.h"
#include "SafeRestore.h"

namespace {

class UsageError : public std::exception {
public:
    explicit UsageError(QString message) : message(std::move(message)) {}
    QString message;
};

struct Globals {
    QString server;
    std::optional<TProtocol> protocol;
    QString user = qEnvironmentVariable("ISC_USER");
    QString password = qEnvironmentVariable("ISC_PASSWORD");
    bool verbose = false;
};

void Print(FILE* stream, const QString& text) {
    // Messages separate their lines with carriage returns; a terminal wants line feeds.
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QByteArray bytes = lines.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int32_t PositiveNumber(const QString& option, const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 0) {
        throw UsageError(
            QStringLiteral("%1 takes a number of 0 or more, not '%2'").arg(option, text));
    }
    return value;
}

// Action arguments: positionals in order and the switches the action knows.
struct ActionArgs {
    QStringList positionals;
    QStringList switches;
    QString pageSize;
    QString pageBuffers;
};

ActionArgs ParseAction(const QStringList& args, int start, const QStringList& known, bool numbers) {
    ActionArgs result;
    for (int i = start; i < args.size(); ++i) {
        const QString& a = args[i];
        if (numbers &&
            (a == QLatin1String("--page-size") || a == QLatin1String("--page-buffers"))) {
            if (i + 1 >= args.size()) {
                throw UsageError(QStringLiteral("%1 needs a value").arg(a));
            }
            (a == QLatin1String("--page-size") ? result.pageSize : result.pageBuffers) = args[++i];
        } else if (a.startsWith(QLatin1String("--"))) {
            if (!known.contains(a)) {
                throw UsageError(QStringLiteral("unknown option for this action: %1").arg(a));
            }
            result.switches << a;
        } else {
            result.positionals << a;
        }
    }
    return result;
}

void Configure(TIBCustomService& service, const Globals& g) {
    const TProtocol protocol =
        g.protocol.value_or(g.server.isEmpty() ? TProtocol::Local : TProtocol::TCP);
    service.SetProtocol(protocol);
    if (protocol != TProtocol::Local) {
        service.SetServerName(g.server);
    }
    service.SetLoginPrompt(false);
    service.Params().SetValue(QStringLiteral("user_name"), g.user);
    service.Params().SetValue(QStringLiteral("password"), g.password);
}

// Reads the action's output to the end, printing each line as it arrives.
void Drain(TIBControlAndQueryService& service, FILE* out) {
    while (!service.OutputEnded()) {
        const QString line = service.ReadOutputLine();
        if (!service.OutputEnded()) {
            Print(out, line);
        }
    }
}

void ExpectPositionals(const ActionArgs& a, int count, const char* what) {
    if (a.positionals.size() != count) {
        throw UsageError(QStringLiteral("expected %1").arg(QLatin1String(what)));
    }
}

int Backup(const Globals& g, const QStringList& args, int start, FILE* out) {
    const ActionArgs a =
        ParseAction(args, start,
                    {QStringLiteral("--ignore-checksums"), QStringLiteral("--ignore-limbo"),
                     QStringLiteral("--metadata-only"), QStringLiteral("--no-garbage-collection"),
                     QStringLiteral("--non-transportable"), QStringLiteral("--convert-ext-tables")},
                    false);
    ExpectPositionals(a, 2, "backup DATABASE BACKUP_FILE");
    TIBBackupService backup;
    Configure(backup, g);
    backup.DatabaseName = a.positionals[0];
    backup.BackupFile = QStringList{a.positionals[1]};
    backup.SetVerbose(g.verbose);
    using O = TBackupOption;
    const std::pair<const char*, O> flags[] = {{"--ignore-checksums", O::IgnoreChecksums},
                                               {"--ignore-limbo", O::IgnoreLimbo},
                                               {"--metadata-only", O::MetadataOnly},
                                               {"--no-garbage-collection", O::NoGarbageCollection},
                                               {"--non-transportable", O::NonTransportable},
                                               {"--convert-ext-tables", O::ConvertExtTables}};
    for (const auto& [name, option] : flags) {
        if (a.switches.contains(QLatin1String(name))) {
            backup.Options |= Opt(option);
        }
    }
    backup.SetActive(true);
    backup.StartAction();
    Drain(backup, out);
    backup.SetActive(false);
    return 0;
}

int Restore(const Globals& g, const QStringList& args, int start, FILE* out, FILE* err) {
    const ActionArgs a =
        ParseAction(args, start,
                    {QStringLiteral("--replace"), QStringLiteral("--deactivate-indexes"),
                     QStringLiteral("--no-validity"), QStringLiteral("--one-at-a-time"),
                     QStringLiteral("--no-shadow")},
                    true);
    ExpectPositionals(a, 2, "restore BACKUP_FILE DATABASE");
    TIBRestoreService restore;
    Configure(restore, g);
    restore.BackupFile = QStringList{a.positionals[0]};
    restore.DatabaseName = QStringList{a.positionals[1]};
    // Without --page-size the database keeps the page size it was backed up with, as the
    // server's own tools do.
    restore.PageSize = 0;
    if (!a.pageSize.isEmpty()) {
        restore.PageSize = PositiveNumber(QStringLiteral("--page-size"), a.pageSize);
    }
    if (!a.pageBuffers.isEmpty()) {
        restore.PageBuffers = PositiveNumber(QStringLiteral("--page-buffers"), a.pageBuffers);
    }
    using O = TRestoreOption;
    restore.Options = Opt(O::CreateNewDB);
    const std::pair<const char*, O> flags[] = {{"--replace", O::Replace},
                                               {"--deactivate-indexes", O::DeactivateIndexes},
                                               {"--no-validity", O::NoValidityCheck},
                                               {"--one-at-a-time", O::OneRelationAtATime},
                                               {"--no-shadow", O::NoShadow}};
    for (const auto& [name, option] : flags) {
        if (a.switches.contains(QLatin1String(name))) {
            restore.Options |= Opt(option);
        }
    }
    restore.SetActive(true);
    const QString notice = RunCheckedRestore(restore, [&](const QString& line) {
        if (g.verbose && !line.isEmpty()) {
            Print(out, line);
        }
    });
    if (restore.Active()) {
        restore.SetActive(false);
    }
    // The database is usable; what is left to say goes where messages go.
    if (!notice.isEmpty()) {
        Print(err, notice);
    }
    return 0;
}

int Repair(const Globals& g, const QStringList& args, int start, FILE* out, bool sweep) {
    const ActionArgs a =
        sweep ? ParseAction(args, start, {}, false)
              : ParseAction(args, start,
                            {QStringLiteral("--full"), QStringLiteral("--check-only"),
                             QStringLiteral("--ignore-checksum"), QStringLiteral("--kill-shadows"),
                             QStringLiteral("--mend")},
                            false);
    ExpectPositionals(a, 1, sweep ? "sweep DATABASE" : "validate DATABASE");
    TIBValidationService validation;
    Configure(validation, g);
    validation.DatabaseName = a.positionals[0];
    using O = TValidateOption;
    if (sweep) {
        validation.Options = Opt(O::SweepDB);
    } else {
        validation.Options = Opt(O::ValidateDB);
        const std::pair<const char*, O> flags[] = {{"--full", O::ValidateFull},
                                                   {"--check-only", O::CheckDB},
                                                   {"--ignore-checksum", O::IgnoreChecksum},
                                                   {"--kill-shadows", O::KillShadows},
                                                   {"--mend", O::MendDB}};
        for (const auto& [name, option] : flags) {
            if (a.switches.contains(QLatin1String(name))) {
                validation.Options |= Opt(option);
            }
        }
    }
    validation.SetActive(true);
    validation.StartAction();
    Drain(validation, out);
    validation.SetActive(false);
    return 0;
}

}  // namespace

QString SvcCliUsage() {
    return QStringLiteral(
        "Usage: quorvex-svc [--server HOST] [--protocol tcp|local] [--user NAME]\n"
        "                   [--password PASS] [--verbose] ACTION ARGS\n"
        "\n"
        "Runs one action of the Firebird service manager and prints its output as it comes.\n"
        "\n"
        "Actions:\n"
        "  backup   DATABASE BACKUP_FILE [--ignore-checksums] [--ignore-limbo] [--metadata-only]\n"
        "           [--no-garbage-collection] [--non-transportable] [--convert-ext-tables]\n"
        "  restore  BACKUP_FILE DATABASE [--replace] [--page-size N] [--page-buffers N]\n"
        "           [--deactivate-indexes] [--no-validity] [--one-at-a-time] [--no-shadow]\n"
        "  validate DATABASE [--full] [--check-only] [--ignore-checksum] [--kill-shadows] "
        "[--mend]\n"
        "  sweep    DATABASE\n"
        "\n"
        "Options:\n"
        "  --server HOST      the database server (default: this computer)\n"
        "  --protocol P       tcp or local; tcp when --server is given, else local\n"
        "  --user NAME        user name (default: ISC_USER)\n"
        "  --password PASS    password (default: ISC_PASSWORD)\n"
        "  --verbose          print the server's progress lines\n"
        "  --page-size N      restore with pages of N bytes (default: the backup's own)\n"
        "  --page-buffers N   the restored database's page buffers (default: the server's)\n"
        "  --help             this text\n"
        "\n"
        "DATABASE and BACKUP_FILE are paths as the server sees them. A restore counts as done\n"
        "only when the server ran it to the end without reporting a failure and the database is\n"
        "online with its indexes active. With --replace the backup file is first restored into\n"
        "a scratch database beside the target, under the same checks, so a backup that would\n"
        "not give a usable database never replaces a good one; the scratch is kept until the\n"
        "replace has passed the checks, and a failure names every database it leaves behind.\n"
        "Exit status: 0 on success, 1 when the action failed, 2 for bad arguments.\n");
}

int RunSvcCli(const QStringList& arguments, FILE* out, FILE* err) {
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        Print(out, SvcCliUsage());
        return 0;
    }
    try {
        Globals g;
        int i = 0;
        auto value = [&](const QString& option) {
            if (i + 1 >= arguments.size()) {
                throw UsageError(QStringLiteral("%1 needs a value").arg(option));
            }
            return arguments[++i];
        };
        for (; i < arguments.size(); ++i) {
            const QString& a = arguments[i];
            if (a == QLatin1String("--server")) {
                g.server = value(a);
            } else if (a == QLatin1String("--protocol")) {
                const QString p = value(a).toLower();
                if (p == QLatin1String("tcp")) {
                    g.protocol = TProtocol::TCP;
                } else if (p == QLatin1String("local")) {
                    g.protocol = TProtocol::Local;
                } else {
                    throw UsageError(
                        QStringLiteral("--protocol takes tcp or local, not '%1'").arg(p));
                }
            } else if (a == QLatin1String("--user")) {
                g.user = value(a);
            } else if (a == QLatin1String("--password")) {
                g.password = value(a);
            } else if (a == QLatin1String("--verbose")) {
                g.verbose = true;
            } else if (a.startsWith(QLatin1String("-"))) {
                throw UsageError(QStringLiteral("unknown option: %1").arg(a));
            } else {
                break;
            }
        }
        if (i >= arguments.size()) {
            throw UsageError(QStringLiteral("no action given"));
        }
        if (g.protocol == TProtocol::TCP && g.server.isEmpty()) {
            throw UsageError(QStringLiteral("--protocol tcp needs --server"));
        }
        const QString action = arguments[i];
        if (action == QLatin1String("backup")) {
            return Backup(g, arguments, i + 1, out);
        }
        if (action == QLatin1String("restore")) {
            return Restore(g, arguments, i + 1, out, err);
        }
        if (action == QLatin1String("validate")) {
            return Repair(g, arguments, i + 1, out, false);
        }
        if (action == QLatin1String("sweep")) {
            return Repair(g, arguments, i + 1, out, true);
        }
        throw UsageError(QStringLiteral("unknown action: %1").arg(action));
    } catch (const UsageError& e) {
        Print(err, QStringLiteral("quorvex-svc: ") + e.message);
        Print(err, QStringLiteral("Try 'quorvex-svc --help'."));
        return 2;
    } catch (const Exception& e) {
        Print(err, e.Message());
        return 1;
    }
}
