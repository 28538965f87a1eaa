#pragma once
// quorvex-svc's arguments: the global options, each action's own, and the mistakes they can
// hold, which end the program with its usage message.

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "services/IBServices.h"

// Arguments that do not say what to do; the message is English, as the usage text is.
class UsageError : public std::exception {
public:
    explicit UsageError(QString message) : message(std::move(message)) {}
    QString message;
};

// The global options: where the server is and who asks.
struct CliSettings {
    QString server;
    std::optional<TProtocol> protocol;
    QString user = qEnvironmentVariable("ISC_USER");
    QString password = qEnvironmentVariable("ISC_PASSWORD");
    bool passwordGiven = false;  // by --password or --password-file
    bool verbose = false;
};

// Reads the global options into `settings`; returns the index of the action's name. Raises
// UsageError.
int ParseGlobalOptions(const QStringList& arguments, CliSettings& settings);

// A service component for the server and the user of the settings.
void Configure(TIBCustomService& service, const CliSettings& settings);

// An action's arguments: positionals in order, the switches the action knows, and the values of
// its options that take one.
struct ActionArgs {
    QStringList positionals;
    QStringList switches;
    QHash<QString, QString> values;

    bool Has(const char* option) const { return switches.contains(QLatin1String(option)); }
    std::optional<QString> Value(const char* option) const {
        const auto it = values.constFind(QLatin1String(option));
        return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
};

// The arguments from `start` on; `known` switches, and `withValue` options that take a value.
ActionArgs ParseAction(const QStringList& args, int start, const QStringList& known,
                       const QStringList& withValue = {});

void ExpectPositionals(const ActionArgs& a, int count, const char* what);

int32_t PositiveNumber(const QString& option, const QString& text);

// The first line of the password file, "-" being standard input. Raises UsageError.
QString ReadPasswordFile(const QString& name);

// An action's switches that each add one option of its service: the one list of them, from which
// both the parser's known switches and the options come.
template <typename Option>
struct OptionSwitch {
    const char* name;
    Option option;
};

// The switches of `table`, after the action's `others`.
template <typename Option, std::size_t N>
QStringList SwitchNames(const OptionSwitch<Option> (&table)[N], QStringList others = {}) {
    for (const OptionSwitch<Option>& s : table) {
        others << QLatin1String(s.name);
    }
    return others;
}

// The options whose switches were given.
template <typename Option, std::size_t N>
uint32_t SwitchedOptions(const ActionArgs& a, const OptionSwitch<Option> (&table)[N]) {
    uint32_t options = 0;
    for (const OptionSwitch<Option>& s : table) {
        if (a.Has(s.name)) {
            options |= Opt(s.option);
        }
    }
    return options;
}
