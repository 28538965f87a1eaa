#include "Database.h"

#include <QDir>

#include <climits>

#include "IniFile.h"
#include "platform/FixedPaths.h"
#include "services/ClientNames.h"
#include "services/IB.h"
#include "services/IBIntf.h"

namespace {

const QString ServerNameKey = QStringLiteral("SERVER NAME");
const QString UserNameKey = QStringLiteral("USER NAME");
const QString PasswordKey = QStringLiteral("PASSWORD");

constexpr char DpbVersion1 = 1;
constexpr char DpbUserName = 28;
constexpr char DpbPassword = 29;
constexpr int DpbValueLimit = 255;  // one length byte

// Cutting a credential would only turn it into another, wrong one: refuse it instead.
void AppendDpbValue(QByteArray& dpb, char tag, const QString& name, const QString& value) {
    const QByteArray bytes = value.toUtf8();
    if (bytes.size() > DpbValueLimit) {
        RaiseClientError(ClientErrorKind::ValueTooLong,
                         {name, QString::number(bytes.size()), QString::number(DpbValueLimit)});
    }
    dpb += tag;
    dpb += static_cast<char>(bytes.size());
    dpb += bytes;
}

bool Failed(ISC_STATUS result, const ISC_STATUS* status) {
    return result != 0 || (status[0] == 1 && status[1] != 0);
}

}  // namespace

TDatabase::TDatabase() : TDatabase(FixedPaths::ProgramFolder()) {}

TDatabase::TDatabase(QString aliasFolder) : aliasFolder_(std::move(aliasFolder)) {
    params_.SetLines(
        {UserNameKey + QStringLiteral("=SYSDBA"), PasswordKey + QStringLiteral("=tessaline")});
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
    return params_.Value(ServerNameKey);
}

QString TDatabase::AliasServerName() const {
    return AliasParams(AliasName()).Value(ServerNameKey);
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
    const QString location = pick(ServerNameKey, !IsBlank(params_.Value(ServerNameKey)));
    const QString user = pick(UserNameKey, !params_.Value(UserNameKey).isEmpty());
    const QString password = pick(PasswordKey, !params_.Value(PasswordKey).isEmpty());

    QByteArray dpb(1, DpbVersion1);
    if (!user.isEmpty()) {
        AppendDpbValue(dpb, DpbUserName, UserNameKey, user);
    }
    if (!password.isEmpty()) {
        AppendDpbValue(dpb, DpbPassword, PasswordKey, password);
    }
    const QByteArray name = ClientDatabaseLocation(location).toUtf8();
    if (name.size() > SHRT_MAX) {
        RaiseClientError(ClientErrorKind::ValueTooLong,
                         {ServerNameKey, QString::number(name.size()), QString::number(SHRT_MAX)});
    }

    EnsureClientLibrary();
    ISC_STATUS* status = StatusVector();
    isc_db_handle handle = 0;
    const ISC_STATUS result = ClientLibrary().isc_attach_database(
        status, static_cast<short>(name.size()), name.constData(), &handle,
        static_cast<short>(dpb.size()), dpb.constData());
    if (Failed(result, status)) {
        RaiseStatusError();
    }
    handle_ = handle;
}

void TDatabase::Close() {
    if (!Connected()) {
        return;
    }
    ISC_STATUS* status = StatusVector();
    const ISC_STATUS result = ClientLibrary().isc_detach_database(status, &handle_);
    // A detach that fails (the server went away) leaves nothing usable behind.
    handle_ = 0;
    if (Failed(result, status)) {
        RaiseStatusError();
    }
}
