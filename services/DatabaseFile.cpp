#include "DatabaseFile.h"

#include "IB.h"
#include "IBIntf.h"

namespace {

constexpr char dpb_version1 = 1;
constexpr char dpb_user_name = 28;
constexpr char dpb_password = 29;

void Append(QByteArray& block, char code, const QString& name, const QString& value) {
    if (value.isEmpty()) {
        return;
    }
    const QByteArray bytes = value.toUtf8();
    if (bytes.size() > 255) {
        RaiseClientError(ClientErrorKind::ValueTooLong,
                         {name, QString::number(bytes.size()), QStringLiteral("255")});
    }
    block.append(code);
    block.append(static_cast<char>(bytes.size()));
    block.append(bytes);
}

}  // namespace

QByteArray BuildDatabaseParams(const QString& user, const QString& password) {
    QByteArray block(1, dpb_version1);
    Append(block, dpb_user_name, QStringLiteral("USER NAME"), user);
    Append(block, dpb_password, QStringLiteral("PASSWORD"), password);
    return block;
}

void DropDatabase(const QString& location, const QString& user, const QString& password) {
    EnsureClientLibrary();
    const ClientEntryPoints& client = ClientLibrary();
    const QByteArray name = location.toUtf8();
    const QByteArray dpb = BuildDatabaseParams(user, password);
    if (name.size() > 32767) {
        RaiseClientError(ClientErrorKind::ValueTooLong,
                         {QStringLiteral("database location"), QString::number(name.size()),
                          QStringLiteral("32767")});
    }
    ISC_STATUS status[StatusVectorLength] = {};
    isc_db_handle handle = 0;
    if (client.isc_attach_database(status, static_cast<short>(name.size()), name.constData(),
                                   &handle, static_cast<short>(dpb.size()), dpb.constData()) > 0) {
        RaiseStatusErrorFrom(status);
    }
    if (client.isc_drop_database(status, &handle) > 0) {
        if (handle != 0) {
            ISC_STATUS ignored[StatusVectorLength] = {};
            client.isc_detach_database(ignored, &handle);
        }
        RaiseStatusErrorFrom(status);
    }
}
