/*
 * Holds one attachment to the product's database, built from a section of "Aliases.ini" merged
 * with the connection's own parameters. The parameters start with the design credentials and are
 * overwritten by PrepareConnection before Open. Open reads the alias afresh, picks each value and
 * attaches through the client binding; Close and the destructor pass the handle to DetachDatabase.
 */
#include "Database.h"

#include <QDir>

#include "IniFile.h"
#include "platform/FixedPaths.h"
#include "services/ClientNames.h"
#include "services/DatabaseFile.h"
#include "services/IB.h"

TDatabase::TDatabase(ClientBinding& client) : TDatabase(client, FixedPaths::ProgramFolder()) {}

TDatabase::TDatabase(ClientBinding& client, QString aliasFolder)
    : client_(client), aliasFolder_(std::move(aliasFolder)) {
    params_.SetLines({UserNameKey() + QLatin1Char('=') + DesignUser(),
                      PasswordKey() + QLatin1Char('=') + DesignPassword()});
}

TDatabase::~TDatabase() {
    try {
        Close();
    } catch (...) {
    }
}

QString TDatabase::AliasesFile() const {
    return QDir(aliasFolder_).filePath(QStringLiteral("Aliases.ini"));
}

// The file is loaded on every call, so an edited alias is seen by the next Open or
// AliasServerName.
ParamList TDatabase::AliasParams(const QString& alias) const {
    const QString file = AliasesFile();
    const IniFile aliases = IniFile::Load(file);
    if (!aliases.HasSection(alias)) {
        throw EDatabaseError(QStringLiteral("Alias '%1' não encontrado em %2")
                                 .arg(alias, QDir::toNativeSeparators(file)));
    }
    ParamList params;
    params.SetLines(aliases.SectionLines(alias));
    return params;
}

QString TDatabase::ServerName() const {
    return params_.Value(TDatabase::ServerNameKey());
}

QString TDatabase::AliasServerName() const {
    return AliasParams(AliasName()).Value(TDatabase::ServerNameKey());
}

void TDatabase::Open() {
    if (Connected()) {
        return;
    }
    // The alias must exist even when the parameters name everything: the connection is
    // opened through it.
    const ParamList alias = AliasParams(AliasName());
    const auto pick = [&](const QString& name, bool fromParams) {
        return fromParams ? params_.Value(name) : alias.Value(name);
    };
    // The location falls back to the alias whenever IsBlank holds for the parameter, but the user
    // falls back only when its parameter is empty.
    const QString location =
        pick(TDatabase::ServerNameKey(), !IsBlank(params_.Value(TDatabase::ServerNameKey())));
    const QString user =
        pick(TDatabase::UserNameKey(), !params_.Value(TDatabase::UserNameKey()).isEmpty());
    // An alias names a database and a default user, never a password: without a "PASSWORD"
    // parameter the connection is opened without one.
    const QString password = params_.Value(TDatabase::PasswordKey());

    // handle_ is assigned only after AttachDatabase returns, so a raised error leaves Connected()
    // false and a later Open starts again from the alias.
    handle_ = AttachDatabase(client_, ClientDatabaseLocation(location), user, password);
}

void TDatabase::Close() {
    DetachDatabase(client_, handle_);
}
