#pragma once
// Error objects of the database services client and the two ways of raising them.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>

#include "IBTypes.h"
#include "platform/Errors.h"

// General database error.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

class EIBError : public EDatabaseError {
public:
    EIBError(int32_t sqlCode, const QString& message)
        : EDatabaseError(message), SqlErrorCode(sqlCode), ServerErrorCode(0) {}
    EIBError(int32_t sqlCode, int32_t serverCode, const QString& message)
        : EDatabaseError(message), SqlErrorCode(sqlCode), ServerErrorCode(serverCode) {}
    int32_t SqlErrorCode;
    int32_t ServerErrorCode;
};

class EIBInterBaseError : public EIBError {
public:
    using EIBError::EIBError;
};

class EIBInterBaseRoleError : public EIBError {
public:
    using EIBError::EIBError;
};

class EIBClientError : public EIBError {
public:
    EIBClientError(int32_t kind, const QString& message) : EIBError(kind, 0, message) {}
};

// The client layer's own error kinds; only the ones this program raises carry a text.
enum class ClientErrorKind : int32_t {
    ClientLibraryMissing = 1,
    NeedsVersion6Client = 3,
    ParamNotSupported = 88,
    ParamUnknown = 89,
    ServiceNotAttached = 90,
    ServiceAttached = 91,
    ServerNameMissing = 92,
    QueryParamsMissing = 93,
    StartParamsMissing = 94,
    UnexpectedOutput = 95,
    // Our own, past the inherited range: a value too long for the length field that carries it.
    ValueTooLong = 120,
};

// The message text (a format with %s and %d placeholders) of a kind; empty for unknown kinds.
QString ClientErrorText(ClientErrorKind kind);

// Formats the kind's text with the arguments (in order, each filling the next placeholder).
QString FormatClientError(ClientErrorKind kind, const QStringList& arguments = {});

[[noreturn]] void RaiseClientError(ClientErrorKind kind, const QStringList& arguments = {});

struct ClientEntryPoints;

// Builds the message from the calling thread's status vector, in the words of the library whose
// entry points are given, and raises EIBInterBaseError or, for SQL code -551,
// EIBInterBaseRoleError.
[[noreturn]] void RaiseStatusError(const ClientEntryPoints& client);

// The same, from a given status vector (the connection layer keeps its own).
[[noreturn]] void RaiseStatusErrorFrom(const ClientEntryPoints& client, const ISC_STATUS* status);

// The calling thread's status vector.
ISC_STATUS* StatusVector();

enum class StatusErrorPart { IncludeSqlCode = 1, IncludeServerText = 2 };
int StatusErrorParts();  // bit set of StatusErrorPart values, read under a lock
void SetStatusErrorParts(int parts);
