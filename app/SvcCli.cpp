// quorvex-svc's front end: the arguments choose an action, whose job runs and whose result is
// shown; nothing here decides what happens to a file.
#include "SvcCli.h"

#include <cstring>

#include "app/SvcActions.h"
#include "app/SvcArguments.h"
#include "app/SvcOutput.h"
#include "services/IB.h"

namespace {

using Action = int (*)(const SvcContext&, const QStringList&, int);

// Looks the name up among the six actions by exact, case-sensitive comparison, so "Check" is
// unknown. An unknown name throws UsageError, which RunSvcCli turns into exit status 2. Every
// action takes the context, the whole argument list and the index just past its own name.
Action ActionNamed(const QString& name) {
    const struct {
        const char* name;
        Action action;
    } actions[] = {
        {"backup", BackupAction},     {"restore", RestoreAction}, {"verify", VerifyAction},
        {"validate", ValidateAction}, {"sweep", SweepAction},     {"check", CheckAction},
    };
    for (const auto& a : actions) {
        if (name == QLatin1String(a.name)) {
            return a.action;
        }
    }
    throw UsageError(QStringLiteral("unknown action: %1").arg(name));
}

}  // namespace

// The QStrings are copied from argv before any bytes are blanked, so the returned list still holds
// the password.
QStringList TakeArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const char* const option = "--password";
    const size_t length = std::strlen(option);
    for (int i = 1; i < argc; ++i) {
        char* secret = nullptr;
        // A trailing "--password" with nothing after it blanks nothing. "--passwordX" is left
        // alone because only '=' is accepted after the option.
        if (std::strcmp(argv[i], option) == 0 && i + 1 < argc) {
            secret = argv[i + 1];
        } else if (std::strncmp(argv[i], option, length) == 0 && argv[i][length] == '=') {
            secret = argv[i] + length + 1;
        }
        if (secret != nullptr) {
            // Zeroing every byte, the first included, leaves the argv entry an empty string of the
            // same length.
            std::memset(secret, 0, std::strlen(secret));
        }
    }
    return arguments;
}

int RunSvcCli(ClientBinding& client, const Clock& clock, const QStringList& arguments, FILE* out,
              FILE* err) {
    // This is tested before the global options are parsed, so --help prints and exits 0 even when
    // the other arguments are bad.
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        Print(out, SvcCliUsage());
        return 0;
    }
    try {
        SvcContext context{client, clock, {}, out, err};
        const int i = ParseGlobalOptions(arguments, context.settings);
        return ActionNamed(arguments[i])(context, arguments, i + 1);
    } catch (const UsageError& e) {
        Print(err, QStringLiteral("quorvex-svc: ") + e.message);
        Print(err, QStringLiteral("Try 'quorvex-svc --help'."));
        return 2;
    } catch (const Exception& e) {
        Print(err, e.Message());
        return 1;
    }
}
