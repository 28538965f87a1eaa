#include "DatabaseFile.h"

#include <algorithm>
#include <limits>

#include "IB.h"
#include "IBIntf.h"

namespace {

constexpr char dpb_version1 = 1;
constexpr char dpb_user_name = 28;
constexpr char dpb_password = 29;
constexpr char dpb_utf8_filename = 77;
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

// The status vector's arguments, as the library lays them out.
constexpr ISC_STATUS ArgEnd = 0;
constexpr ISC_STATUS ArgGds = 1;
constexpr ISC_STATUS ArgCString = 3;
constexpr ISC_STATUS ArgInterpreted = 5;
constexpr ISC_STATUS ArgUnix = 7;
constexpr ISC_STATUS ArgWin32 = 17;
constexpr ISC_STATUS IoError = 335544344;
constexpr ISC_STATUS IoOpenError = 335544734;

// Whether a refused attach says that no file exists at the location. The server's own operating
// system error travels as a number from a local engine and as its text through the network.
bool ReportsMissingFile(const ISC_STATUS* status) {
    if (status[0] != 1 || status[1] != IoError) {
        return false;
    }
    bool openFailed = false;
    for (int i = 0; i + 1 < StatusVectorLength && status[i] != ArgEnd;) {
        const ISC_STATUS kind = status[i];
        const ISC_STATUS value = status[i + 1];
        if (kind == ArgGds && value == IoOpenError) {
            openFailed = true;
        }
        if (openFailed && kind == ArgUnix && value == 2) {  // ENOENT
            return true;
        }
        if (openFailed && kind == ArgWin32 && (value == 2 || value == 3)) {  // file, path
            return true;
        }
        if (openFailed && kind == ArgInterpreted && value != 0) {
            const QString text = QString::fromLocal8Bit(reinterpret_cast<const char*>(value));
            if (text.contains(QLatin1String("No such file or directory")) ||
                text.contains(QLatin1String("cannot find the file")) ||
                text.contains(QLatin1String("cannot find the path"))) {
                return true;
            }
        }
        // A counted string carries its length and address: three words.
        i += kind == ArgCString ? 3 : 2;
    }
    return false;
}

// Attaches; false with the status vector filled when the library refuses.
bool TryAttach(ClientBinding& client, const QString& location, const QString& user,
               const QString& password, isc_db_handle& handle) {
    const QByteArray name = location.toUtf8();
    const QByteArray dpb = BuildDatabaseParams(user, password);
    constexpr int limit = std::numeric_limits<short>::max();
    if (name.size() > limit) {
        RaiseClientError(
            ClientErrorKind::ValueTooLong,
            {QStringLiteral("SERVER NAME"), QString::number(name.size()), QString::number(limit)});
    }
    client.Ensure();
    ISC_STATUS* status = StatusVector();
    handle = 0;
    const ISC_STATUS result = client.Entries().isc_attach_database(
        status, static_cast<short>(name.size()), name.constData(), &handle,
        static_cast<short>(dpb.size()), dpb.constData());
    return !Failed(result, status);
}

void DropAttached(ClientBinding& client, isc_db_handle& handle) {
    ISC_STATUS* status = StatusVector();
    const ISC_STATUS result = client.Entries().isc_drop_database(status, &handle);
    if (Failed(result, status)) {
        ISC_STATUS kept[StatusVectorLength];
        std::copy(status, status + StatusVectorLength, kept);
        if (handle != 0) {
            try {
                DetachDatabase(client, handle);
            } catch (const Exception&) {
                // The drop's own error is the one worth reporting.
            }
        }
        RaiseStatusErrorFrom(client.Entries(), kept);
    }
}

}  // namespace

QByteArray BuildDatabaseParams(const QString& user, const QString& password) {
    QByteArray block(1, dpb_version1);
    // The database's name and these texts are UTF-8, as this client writes every text: the client
    // library passes the name to the server as the file system spells it, whatever the locale.
    block.append(dpb_utf8_filename);
    block.append('\0');
    Append(block, dpb_user_name, QStringLiteral("USER NAME"), user);
    Append(block, dpb_password, QStringLiteral("PASSWORD"), password);
    return block;
}

isc_db_handle AttachDatabase(ClientBinding& client, const QString& location, const QString& user,
                             const QString& password) {
    isc_db_handle handle = 0;
    if (!TryAttach(client, location, user, password, handle)) {
        RaiseStatusError(client.Entries());
    }
    return handle;
}

void DetachDatabase(ClientBinding& client, isc_db_handle& handle) {
    if (handle == 0) {
        return;
    }
    const ClientEntryPoints& entries = client.Entries();
    ISC_STATUS* status = StatusVector();
    const ISC_STATUS result = entries.isc_detach_database(status, &handle);
    // A detach that fails (the server went away) leaves nothing usable behind.
    handle = 0;
    if (Failed(result, status)) {
        RaiseStatusError(entries);
    }
}

void DropDatabase(ClientBinding& client, const QString& location, const QString& user,
                  const QString& password) {
    isc_db_handle handle = AttachDatabase(client, location, user, password);
    DropAttached(client, handle);
}

std::optional<isc_db_handle> AttachDatabaseIfPresent(ClientBinding& client, const QString& location,
                                                     const QString& user, const QString& password) {
    isc_db_handle handle = 0;
    if (!TryAttach(client, location, user, password, handle)) {
        if (ReportsMissingFile(StatusVector())) {
            return std::nullopt;
        }
        RaiseStatusError(client.Entries());
    }
    return handle;
}

bool DropDatabaseIfPresent(ClientBinding& client, const QString& location, const QString& user,
                           const QString& password) {
    std::optional<isc_db_handle> handle = AttachDatabaseIfPresent(client, location, user, password);
    if (!handle) {
        return false;
    }
    DropAttached(client, *handle);
    return true;
}
