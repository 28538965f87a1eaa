#include "DatabaseFile.h"

#include <algorithm>
#include <limits>

#include "IB.h"
#include "IBIntf.h"

namespace {

constexpr char dpb_version1 = 1;
constexpr char dpb_user_name = 28;
constexpr char dpb_password = 29;
constexpr int MaxValueBytes = 255;  // one length byte

void Append(QByteArray& block, char code, const QString& name, const QString& value) {
    if (value.isEmpty()) {
        return;
    }
    const QByteArray bytes = value.toUtf8();
    if (bytes.size() > MaxValueBytes) {
        RaiseClientError(ClientErrorKind::ValueTooLong,
                         {name, QString::number(bytes.size()), QString::number(MaxValueBytes)});
    }
    block.append(code);
    block.append(static_cast<char>(bytes.size()));
    block.append(bytes);
}

// Some refusals leave a zero result with the error only in the vector.
bool Failed(ISC_STATUS result, const ISC_STATUS* status) {
    return result != 0 || (status[0] == 1 && status[1] != 0);
}

}  // namespace

QByteArray BuildDatabaseParams(const QString& user, const QString& password) {
    QByteArray block(1, dpb_version1);
    Append(block, dpb_user_name, QStringLiteral("USER NAME"), user);
    Append(block, dpb_password, QStringLiteral("PASSWORD"), password);
    return block;
}

isc_db_handle AttachDatabase(const QString& location, const QString& user,
                             const QString& password) {
    const QByteArray name = location.toUtf8();
    const QByteArray dpb = BuildDatabaseParams(user, password);
    constexpr int limit = std::numeric_limits<short>::max();
    if (name.size() > limit) {
        RaiseClientError(
            ClientErrorKind::ValueTooLong,
            {QStringLiteral("SERVER NAME"), QString::number(name.size()), QString::number(limit)});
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
    return handle;
}

void DetachDatabase(isc_db_handle& handle) {
    if (handle == 0) {
        return;
    }
    ISC_STATUS* status = StatusVector();
    const ISC_STATUS result = ClientLibrary().isc_detach_database(status, &handle);
    // A detach that fails (the server went away) leaves nothing usable behind.
    handle = 0;
    if (Failed(result, status)) {
        RaiseStatusError();
    }
}

void DropDatabase(const QString& location, const QString& user, const QString& password) {
    isc_db_handle handle = AttachDatabase(location, user, password);
    ISC_STATUS* status = StatusVector();
    const ISC_STATUS result = ClientLibrary().isc_drop_database(status, &handle);
    if (Failed(result, status)) {
        ISC_STATUS kept[StatusVectorLength];
        std::copy(status, status + StatusVectorLength, kept);
        if (handle != 0) {
            try {
                DetachDatabase(handle);
            } catch (const Exception&) {
                // The drop's own error is the one worth reporting.
            }
        }
        RaiseStatusErrorFrom(kept);
    }
}
