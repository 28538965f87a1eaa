/*
 * Parses a command line into global connection settings and one action, then runs that action on a
 * service component. RunSvcCli reads global options up to the first word that does not start with
 * "-", which names the action. Backup, Restore and Repair each parse their own arguments with
 * ParseAction and set up a component through Configure; Backup runs through RunSafeBackup and
 * Restore through RunCheckedRestore. Usage errors give exit status 2 and library exceptions give
 * 1. TakeArguments copies argv and then blanks any password left in it.
 */
#include "SvcCli.h"

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "IB.h"
#include "IBServices.h"
#include "SafeBackup.h"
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
    // User and password default to the ISC_USER and ISC_PASSWORD environment variables, read when
    // a Globals is built; command-line options override them.
    QString user = qEnvironmentVariable("ISC_USER");
    QString password = qEnvironmentVariable("ISC_PASSWORD");
    bool passwordGiven = false;  // by --password or --password-file
    bool verbose = false;
};

const QString PasswordOption = QStringLiteral("--password");
const QString PasswordFileOption = QStringLiteral("--password-file");

// The first line of the password file, "-" being standard input. A file that other users can
// read is refused: a scheduled job would otherwise go on leaking the password unnoticed.
QString ReadPasswordFile(const QString& name) {
    // For "-", descriptor 0 is borrowed and never closed; any other file is opened read-only and
    // closed by Closer on every path out.
    const bool fromInput = name == QLatin1String("-");
    const int fd =
        fromInput ? STDIN_FILENO : open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw UsageError(QStringLiteral("cannot read the password file %1: %2")
                             .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct Closer {
        int fd;
        bool own;
        ~Closer() {
            if (own) {
                close(fd);
            }
        }
    } closer{fd, !fromInput};
    if (fromInput && isatty(fd)) {
        // Typed on a terminal it would show on the screen.
        throw UsageError(QStringLiteral(
            "--password-file - reads the password from a pipe or a redirected file, not from a "
            "terminal"));
    }
    struct stat info {};
    // The mode is checked on the opened descriptor, so it applies to the file actually read, and a
    // failing fstat skips the check. For example, mode 0644 has S_IRGRP set and is refused, while
    // 0600 passes.
    if (!fromInput && fstat(fd, &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        throw UsageError(
            QStringLiteral("the password file %1 can be read by other users (mode %2); make it "
                           "private: chmod 600 %1")
                .arg(name, QString::number(info.st_mode & 07777, 8)));
    }
    constexpr qsizetype MaxLine = 4096;
    QByteArray line;
    char c = 0;
    for (;;) {
        // Reading one byte at a time stops right at the first line feed, leaving the rest of a
        // pipe unread.
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file, a read error or a line feed ends the line, while an interrupted read is
        // retried.
        if (n <= 0 || c == '\n') {
            break;
        }
        // The check comes before the append, so a line of exactly 4096 bytes is accepted and the
        // 4097th byte raises.
        if (line.size() >= MaxLine) {
            throw UsageError(
                QStringLiteral("the first line of the password file %1 is too long").arg(name));
        }
        line.append(c);
    }
    // A CR LF ending is reduced to the bare password.
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    if (line.isEmpty()) {
        throw UsageError(
            QStringLiteral("the password file %1 holds no password on its first line").arg(name));
    }
    return QString::fromUtf8(line);
}

void Print(FILE* stream, const QString& text) {
    // Messages separate their lines with carriage returns; a terminal wants line feeds.
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // CR LF pairs become a single LF first, so they give one line break and not two.
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QByteArray bytes = lines.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int32_t PositiveNumber(const QString& option, const QString& text) {
    bool ok = false;
    // Text that toInt cannot read as a base-10 int is refused, and so is any negative value; 0 is
    // accepted.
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
        // When numbers is true, these two options take the next argument as their value, and ++i
        // skips past it; a repeated option overwrites the earlier value.
        if (numbers &&
            (a == QLatin1String("--page-size") || a == QLatin1String("--page-buffers"))) {
            if (i + 1 >= args.size()) {
                throw UsageError(QStringLiteral("%1 needs a value").arg(a));
            }
            (a == QLatin1String("--page-size") ? result.pageSize : result.pageBuffers) = args[++i];
        } else if (a.startsWith(QLatin1String("--"))) {
            // Any other word starting with "--" must be in `known`, while words with a single dash
            // fall through as positionals.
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
    // The server name is set only for a non-local protocol, so --server is ignored together with
    // --protocol local.
    if (protocol != TProtocol::Local) {
        service.SetServerName(g.server);
    }
    service.SetLoginPrompt(false);
    // Through ParamList::SetValue, an empty user or password removes its line instead of sending
    // an empty value.
    service.Params().SetValue(QStringLiteral("user_name"), g.user);
    service.Params().SetValue(QStringLiteral("password"), g.password);
}

// Reads the action's output to the end, printing each line as it arrives.
void Drain(TIBControlAndQueryService& service, FILE* out) {
    while (!service.OutputEnded()) {
        const QString line = service.ReadOutputLine();
        // The read that ends the output is not printed, so the final empty line never shows up as
        // a blank line.
        if (!service.OutputEnded()) {
            Print(out, line);
        }
    }
}

void ExpectPositionals(const ActionArgs& a, int count, const char* what) {
    // The count must match exactly: both extra and missing positionals are refused.
    if (a.positionals.size() != count) {
        throw UsageError(QStringLiteral("expected %1").arg(QLatin1String(what)));
    }
}

int Backup(const Globals& g, const QStringList& args, int start, FILE* out, FILE* err) {
    const ActionArgs a =
        ParseAction(args, start,
                    {QStringLiteral("--ignore-checksums"), QStringLiteral("--ignore-limbo"),
                     QStringLiteral("--metadata-only"), QStringLiteral("--no-garbage-collection"),
                     QStringLiteral("--non-transportable"), QStringLiteral("--convert-ext-tables"),
                     QStringLiteral("--overwrite")},
                    false);
    ExpectPositionals(a, 2, "backup DATABASE BACKUP_FILE");
    TIBBackupService backup;
    Configure(backup, g);
    backup.DatabaseName = a.positionals[0];
    backup.BackupFile = QStringList{a.positionals[1]};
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
    SafeBackupPolicy policy;
    // --overwrite is accepted as a switch but is not a backup option; it sets the policy instead.
    policy.replaceExisting = a.switches.contains(QLatin1String("--overwrite"));
    policy.fileOnThisComputer = ServerIsThisComputer(backup);
    try {
        RunSafeBackup(backup, policy, [&](const QString& line) {
            if (g.verbose && !line.isEmpty()) {
                Print(out, line);
            }
        });
    } catch (const EBackupRefused& e) {
        Print(err, e.Message());
        // The hint is added only for an existing file when --overwrite was not given; other
        // refusals print just the message.
        if (e.WhyRefused() == EBackupRefused::Reason::FileExists && !policy.replaceExisting) {
            Print(err, QStringLiteral("quorvex-svc: --overwrite replaces it, keeping it until the "
                                      "new backup is complete."));
        }
        return 1;
    }
    // Reached only after RunSafeBackup returns without raising; a refusal returns 1 above.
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
    // CreateNewDB is always set, and --replace adds Replace on top of it.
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
    // Attached before the run, so RunCheckedRestore finds it attached as its contract asks.
    restore.SetActive(true);
    const QString notice = RunCheckedRestore(restore, [&](const QString& line) {
        if (g.verbose && !line.isEmpty()) {
            Print(out, line);
        }
    });
    // The component may still be attached after the run; it is detached here only if it is.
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
    // Sweep knows no switches, so any "--" option is refused for it.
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
        // Sweep and validate exclude each other: Options is assigned here, not or-ed.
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
    // The order is attach, start, then drain: StartAction runs on the attached component, and
    // Drain prints lines until the output ends.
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
        "                   [--password-file FILE | --password PASS] [--verbose] ACTION ARGS\n"
        "\n"
        "Runs one action of the Firebird service manager and prints its output as it comes.\n"
        "\n"
        "Actions:\n"
        "  backup   DATABASE BACKUP_FILE [--overwrite] [--ignore-checksums] [--ignore-limbo]\n"
        "           [--metadata-only] [--no-garbage-collection] [--non-transportable]\n"
        "           [--convert-ext-tables]\n"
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
        "  --password-file F  the password is the first line of the file F, which only its\n"
        "                     owner may read; - reads it from standard input (a pipe)\n"
        "  --password PASS    the password itself (default: ISC_PASSWORD); blanked from the\n"
        "                     process list once the program runs, but seen there until then:\n"
        "                     prefer --password-file\n"
        "  --verbose          print the server's progress lines\n"
        "  --overwrite        replace an existing BACKUP_FILE, once the new backup is complete\n"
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
        "\n"
        "A backup counts as done only when the server reports that it finished. When the server\n"
        "is this computer, the backup is written beside BACKUP_FILE under a temporary name that\n"
        "becomes BACKUP_FILE only then, so an interrupted backup leaves nothing that looks like\n"
        "one, and an existing BACKUP_FILE is refused unless --overwrite is given; on another\n"
        "computer's disk a failed backup is named as incomplete. A second backup into a file\n"
        "that one is writing is refused.\n"
        "\n"
        "Exit status: 0 on success, 1 when the action failed or was refused, 2 for bad\n"
        "arguments, 128+N when stopped by signal N (SIGINT, SIGTERM, SIGHUP).\n");
}

QStringList TakeArguments(int argc, char** argv) {
    QStringList arguments;
    // Starts at 1, so argv[0], the program name, is not copied.
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    // The copy is made first, so the returned arguments keep the password while argv's own bytes
    // are zeroed, hiding it from the process list.
    const char* const option = "--password";
    const size_t length = std::strlen(option);
    for (int i = 1; i < argc; ++i) {
        char* secret = nullptr;
        // Both forms are blanked. "--password PASS" zeroes the whole next argument, while
        // "--password=PASS" zeroes only the text after "=", so "--password=" stays visible.
        if (std::strcmp(argv[i], option) == 0 && i + 1 < argc) {
            secret = argv[i + 1];
        } else if (std::strncmp(argv[i], option, length) == 0 && argv[i][length] == '=') {
            secret = argv[i] + length + 1;
        }
        if (secret != nullptr) {
            // memset over strlen bytes leaves the terminating zero in place, so the argument then
            // reads as empty.
            std::memset(secret, 0, std::strlen(secret));
        }
    }
    return arguments;
}

int RunSvcCli(const QStringList& arguments, FILE* out, FILE* err) {
    // Help wins wherever it appears, even after the action or as another option's value, and no
    // other argument is checked.
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        Print(out, SvcCliUsage());
        return 0;
    }
    try {
        Globals g;
        int i = 0;
        // Returns the next argument as the value of `option` and moves i past it; an option at the
        // end with no value is a usage error.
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
            } else if (a == PasswordOption || a == PasswordFileOption ||
                       a.startsWith(PasswordOption + QLatin1Char('='))) {
                // The flag covers all three forms, so any two of --password, --password=PASS and
                // --password-file together are refused.
                if (g.passwordGiven) {
                    throw UsageError(
                        QStringLiteral("give the password once: --password or "
                                       "--password-file"));
                }
                g.passwordGiven = true;
                if (a == PasswordFileOption) {
                    g.password = ReadPasswordFile(value(a));
                } else if (a == PasswordOption) {
                    g.password = value(a);
                } else {
                    // For example, --password=a=b gives a=b, since only the first "=" separates.
                    g.password = a.mid(PasswordOption.size() + 1);
                }
            } else if (a == QLatin1String("--verbose")) {
                g.verbose = true;
            } else if (a.startsWith(QLatin1String("-"))) {
                // Any other dash word before the action is refused, including an action's switch
                // given too early.
                throw UsageError(QStringLiteral("unknown option: %1").arg(a));
            } else {
                // Global options end at the first word without a leading dash, and i then points
                // at the action.
                break;
            }
        }
        if (i >= arguments.size()) {
            throw UsageError(QStringLiteral("no action given"));
        }
        // Checked after all options are read, so the order of --protocol and --server does not
        // matter.
        if (g.protocol == TProtocol::TCP && g.server.isEmpty()) {
            throw UsageError(QStringLiteral("--protocol tcp needs --server"));
        }
        const QString action = arguments[i];
        if (action == QLatin1String("backup")) {
            // The action's arguments start just after the action word.
            return Backup(g, arguments, i + 1, out, err);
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
        // A library exception prints its message alone and gives 1; exception types other than
        // UsageError and Exception are not caught here.
        Print(err, e.Message());
        return 1;
    }
}
