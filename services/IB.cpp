/*
 * Builds error texts and throws the client layer's exceptions. RaiseClientError fills a kind's
 * fixed format with positional arguments. RaiseStatusError turns a status vector into a message
 * through the bound library's isc_sqlcode and isc_interprete. Each thread has its own status
 * vector: callers pass it to the library and hand it back here on failure. A process-wide bit set,
 * shared under a lock, chooses which parts the message carries.
 */
#include "IB.h"

#include <memory>
#include <mutex>

#include "IBIntf.h"

namespace {

std::mutex statusPartsLock;
// By default a message carries the server text only, with no SQLCODE line.
int statusParts = static_cast<int>(StatusErrorPart::IncludeServerText);

// This is thread_local, so concurrent calls from different threads never overwrite each other's
// errors.
thread_local ISC_STATUS threadStatus[StatusVectorLength];

constexpr int InterpretBufferSize = 20480;

}  // namespace

QString ClientErrorText(ClientErrorKind kind) {
    switch (kind) {
        case ClientErrorKind::ClientLibraryMissing:
            return QStringLiteral(
                "InterBase library gds32.dll not found in the path. Please install InterBase to "
                "use this functionality");
        case ClientErrorKind::NeedsVersion6Client:
            return QStringLiteral(
                "%s is an InterBase 6 function. Please upgrade to InterBase 6 to use this "
                "functonality");
        case ClientErrorKind::ParamNotSupported:
            return QStringLiteral("SPB Constant Not supported");
        case ClientErrorKind::ParamUnknown:
            return QStringLiteral("SPB Constant Unknown");
        case ClientErrorKind::ServiceNotAttached:
            return QStringLiteral("Cannot perform operation -- service is not attached");
        case ClientErrorKind::ServiceAttached:
            return QStringLiteral("Cannot perform operation -- service is attached");
        case ClientErrorKind::ServerNameMissing:
            return QStringLiteral("Server Name Missing");
        case ClientErrorKind::QueryParamsMissing:
            return QStringLiteral("Query Parameters missing or incorrect");
        case ClientErrorKind::StartParamsMissing:
            return QStringLiteral("start Parameters missing or incorrect");
        case ClientErrorKind::UnexpectedOutput:
            return QStringLiteral("Unexpected Output buffer value");
        case ClientErrorKind::ValueTooLong:
            return QStringLiteral("Value too long: %s holds %d bytes, at most %d fit");
    }
    return {};
}

QString FormatClientError(ClientErrorKind kind, const QStringList& arguments) {
    const QString format = ClientErrorText(kind);
    QString result;
    qsizetype next = 0;
    // Only %s and %d are placeholders, and each takes the next argument as text. A missing
    // argument leaves the placeholder empty, extra arguments are ignored, and any other '%' is
    // copied. For example, "%s holds %d bytes" with {"USER NAME","300"} gives "USER NAME holds 300
    // bytes".
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('%') && i + 1 < format.size() &&
            (format[i + 1] == QLatin1Char('s') || format[i + 1] == QLatin1Char('d'))) {
            if (next < arguments.size()) {
                result += arguments[next];
            }
            ++next;
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}

void RaiseClientError(ClientErrorKind kind, const QStringList& arguments) {
    throw EIBClientError(static_cast<int32_t>(kind), FormatClientError(kind, arguments));
}

ISC_STATUS* StatusVector() {
    return threadStatus;
}

// The setting is read again for each raised error, so a change applies to the next raise in any
// thread.
int StatusErrorParts() {
    std::lock_guard guard(statusPartsLock);
    return statusParts;
}

void SetStatusErrorParts(int parts) {
    std::lock_guard guard(statusPartsLock);
    statusParts = parts;
}

void RaiseStatusError(const ClientEntryPoints& client) {
    RaiseStatusErrorFrom(client, threadStatus);
}

void RaiseStatusErrorFrom(const ClientEntryPoints& client, const ISC_STATUS* status) {
    const auto serverCode = static_cast<int32_t>(status[1]);
    const int32_t sqlCode = client.isc_sqlcode(status);
    const int parts = StatusErrorParts();

    QString message;
    if (parts & static_cast<int>(StatusErrorPart::IncludeSqlCode)) {
        message = QStringLiteral("SQLCODE: %1").arg(sqlCode);
    }
    if (parts & static_cast<int>(StatusErrorPart::IncludeServerText)) {
        if (parts & static_cast<int>(StatusErrorPart::IncludeSqlCode)) {
            message += QStringLiteral("\r\n");
        }
        // The library advances the cursor; the vector itself is not changed.
        const ISC_STATUS* cursor = status;
        // One buffer is reused for every message line. The extra byte lets the last slot be forced
        // to a terminator after each call.
        auto buffer = std::make_unique<char[]>(InterpretBufferSize + 1);
        while (true) {
            buffer[0] = '\0';
            // A non-positive return means the vector holds no further message.
            if (client.isc_interprete(buffer.get(), &cursor) <= 0) {
                break;
            }
            buffer[InterpretBufferSize] = '\0';
            // Lines are joined by CRLF. The join is skipped right after the separator already
            // placed behind the SQLCODE line, so no blank line appears.
            if (!message.isEmpty() && !message.endsWith(QLatin1Char('\n'))) {
                message += QStringLiteral("\r\n");
            }
            message += QString::fromUtf8(buffer.get());
        }
    }
    // Only one trailing full stop, at the end of the whole message, is dropped.
    if (message.endsWith(QLatin1Char('.'))) {
        message.chop(1);
    }
    if (sqlCode == -551) {
        throw EIBInterBaseRoleError(sqlCode, serverCode, message);
    }
    throw EIBInterBaseError(sqlCode, serverCode, message);
}
