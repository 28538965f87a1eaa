/*
 * Parses quorvex-svc's command line in two stages: ParseGlobalOptions reads the leading global
 * options into CliSettings and returns the index of the action's name, then each action passes the
 * rest to ParseAction, which sorts it into positionals, known switches and options with values.
 * Configure later carries the settings into a service component. The password may come inline, as
 * the next argument, or from the first line of a file or standard input, and may be given only
 * once. Every mistake raises UsageError instead of returning a status.
 */
#include "SvcArguments.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/SystemReason.h"

namespace {

// PasswordOption is also the prefix of the inline form "--password=VALUE", which
// ParseGlobalOptions recognises by it.
const QString PasswordOption = QStringLiteral("--password");
const QString PasswordFileOption = QStringLiteral("--password-file");

// Closes a descriptor this program opened.
struct Closer {
    int fd;
    // False for standard input and, once the checks pass, for a descriptor handed back to the
    // caller.
    bool own;
    ~Closer() {
        if (own) {
            close(fd);
        }
    }
};

// Opens the password file. Only a regular file will do: a FIFO or a device would keep the
// program waiting for a writer, or give anything but a password. A file that other users can read
// is refused: a scheduled job would otherwise go on leaking the password unnoticed.
int OpenPasswordFile(const QString& name) {
    // Without a writer a FIFO would block the open itself.
    const int fd = open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw UsageError(
            QStringLiteral("cannot read the password file %1: %2").arg(name, SystemReason(errno)));
    }
    // Each throw below leaves through this guard, which closes the descriptor; clearing own passes
    // it to the caller.
    Closer closer{fd, true};
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw UsageError(QStringLiteral("the password file %1 is not a regular file; give a file, "
                                        "or - to read the password from standard input")
                             .arg(name));
    }
    // Any group or other read bit is refused: mode 0644 or 0640 fails, 0600 passes; the message
    // shows the permission bits in octal, such as 644.
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        throw UsageError(
            QStringLiteral("the password file %1 can be read by other users (mode %2); make it "
                           "private: chmod 600 %1")
                .arg(name, QString::number(info.st_mode & 07777, 8)));
    }
    // A regular file's reads never wait; made to block all the same, as any file's do.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    closer.own = false;
    return fd;
}

// The first line, without its line end.
QByteArray ReadFirstLine(int fd, const QString& name) {
    // A 4096-byte line passes; the 4097th byte throws, so a large file without a line end is not
    // read whole.
    constexpr qsizetype MaxLine = 4096;
    QByteArray line;
    char c = 0;
    for (;;) {
        // One byte per read, so nothing past the line end is consumed; this matters when the file
        // is standard input.
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file also ends the line, so a file without a final line end still gives its
        // password.
        if (n <= 0 || c == '\n') {
            break;
        }
        if (line.size() >= MaxLine) {
            throw UsageError(
                QStringLiteral("the first line of the password file %1 is too long").arg(name));
        }
        line.append(c);
    }
    // A line ended by CR LF, as in "secret\r\n", gives "secret".
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

void TakePassword(const QString& option, const QString& inlineValue,
                  const std::function<QString()>& value, CliSettings& settings) {
    // Also catches mixed forms, such as --password=x followed by --password-file f.
    if (settings.passwordGiven) {
        throw UsageError(QStringLiteral("give the password once: --password or --password-file"));
    }
    settings.passwordGiven = true;
    // value() consumes the next argument, so only the two forms that take one call it; for
    // "--password=abc" inlineValue is "abc", the text after the first 11 characters.
    if (option == PasswordFileOption) {
        settings.password = ReadPasswordFile(value());
    } else if (option == PasswordOption) {
        settings.password = value();
    } else {
        settings.password = inlineValue;
    }
}

TProtocol ProtocolNamed(const QString& text) {
    // Case-insensitive: "TCP" and "Local" are accepted; the message shows the lowered text.
    const QString p = text.toLower();
    if (p == QLatin1String("tcp")) {
        return TProtocol::TCP;
    }
    if (p == QLatin1String("local")) {
        return TProtocol::Local;
    }
    throw UsageError(QStringLiteral("--protocol takes tcp or local, not '%1'").arg(p));
}

}  // namespace

QString ReadPasswordFile(const QString& name) {
    const bool fromInput = name == QLatin1String("-");
    if (fromInput && isatty(STDIN_FILENO)) {
        // Typed on a terminal it would show on the screen.
        throw UsageError(QStringLiteral(
            "--password-file - reads the password from a pipe or a redirected file, not from a "
            "terminal"));
    }
    const int fd = fromInput ? STDIN_FILENO : OpenPasswordFile(name);
    // Closes only a file opened here; standard input stays open.
    const Closer closer{fd, !fromInput};
    const QByteArray line = ReadFirstLine(fd, name);
    // An empty file, or one whose first line is empty, gives no password.
    if (line.isEmpty()) {
        throw UsageError(
            QStringLiteral("the password file %1 holds no password on its first line").arg(name));
    }
    return QString::fromUtf8(line);
}

int ParseGlobalOptions(const QStringList& arguments, CliSettings& settings) {
    int i = 0;
    // Advances i past the value, so the loop's own ++i lands on the next option; a missing value
    // throws.
    auto value = [&](const QString& option) {
        if (i + 1 >= arguments.size()) {
            throw UsageError(QStringLiteral("%1 needs a value").arg(option));
        }
        return arguments[++i];
    };
    for (; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--server")) {
            settings.server = value(a);
        } else if (a == QLatin1String("--protocol")) {
            settings.protocol = ProtocolNamed(value(a));
        } else if (a == QLatin1String("--user")) {
            settings.user = value(a);
        } else if (a == PasswordOption || a == PasswordFileOption ||
                   a.startsWith(PasswordOption + QLatin1Char('='))) {
            // The lambda defers the read, so the inline form does not take the next argument.
            TakePassword(
                a, a.mid(PasswordOption.size() + 1), [&] { return value(a); }, settings);
        } else if (a == QLatin1String("--verbose")) {
            settings.verbose = true;
        } else if (a.startsWith(QLatin1String("-"))) {
            throw UsageError(QStringLiteral("unknown option: %1").arg(a));
        } else {
            break;
        }
    }
    // Reached when the list is empty or holds only options.
    if (i >= arguments.size()) {
        throw UsageError(QStringLiteral("no action given"));
    }
    // An explicit local protocol with a server is accepted; Configure then ignores the server.
    if (settings.protocol == TProtocol::TCP && settings.server.isEmpty()) {
        throw UsageError(QStringLiteral("--protocol tcp needs --server"));
    }
    return i;
}

void Configure(TIBCustomService& service, const CliSettings& settings) {
    // Without --protocol, a server means TCP and no server means Local.
    const TProtocol protocol =
        settings.protocol.value_or(settings.server.isEmpty() ? TProtocol::Local : TProtocol::TCP);
    service.SetProtocol(protocol);
    if (protocol != TProtocol::Local) {
        service.SetServerName(settings.server);
    }
    // No prompt: the user and password come only from the settings, which default to ISC_USER and
    // ISC_PASSWORD.
    service.SetLoginPrompt(false);
    service.Params().SetValue(QStringLiteral("user_name"), settings.user);
    service.Params().SetValue(QStringLiteral("password"), settings.password);
}

ActionArgs ParseAction(const QStringList& args, int start, const QStringList& known,
                       const QStringList& withValue) {
    ActionArgs result;
    for (int i = start; i < args.size(); ++i) {
        const QString& a = args[i];
        // Checked before the "--" test, so valued options need not be in known, and the word after
        // one is taken as its value even if it starts with "--".
        if (withValue.contains(a)) {
            if (i + 1 >= args.size()) {
                throw UsageError(QStringLiteral("%1 needs a value").arg(a));
            }
            if (result.values.contains(a)) {
                throw UsageError(QStringLiteral("%1 given twice").arg(a));
            }
            result.values.insert(a, args[++i]);
        } else if (a.startsWith(QLatin1String("--"))) {
            if (!known.contains(a)) {
                throw UsageError(QStringLiteral("unknown option for this action: %1").arg(a));
            }
            // A repeated switch is listed twice; Has still answers true.
            result.switches << a;
        } else {
            // Any word without "--", including "-" or "-x", is a positional.
            result.positionals << a;
        }
    }
    return result;
}

void ExpectPositionals(const ActionArgs& a, int count, const char* what) {
    // The count must match exactly; the message reads, for example, "expected sweep DATABASE".
    if (a.positionals.size() != count) {
        throw UsageError(QStringLiteral("expected %1").arg(QLatin1String(what)));
    }
}

int32_t PositiveNumber(const QString& option, const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // Zero is accepted; negatives, non-digits and numbers beyond int's range are refused.
    if (!ok || value < 0) {
        throw UsageError(
            QStringLiteral("%1 takes a number of 0 or more, not '%2'").arg(option, text));
    }
    return value;
}
