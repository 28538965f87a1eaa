/*
 * Builds the system error's message from its code and description.
 */
#include "Errors.h"

EOSError::EOSError(int code, const QString& description)
    : Exception(QStringLiteral("System Error.  Code: %1.\r\n%2").arg(code).arg(description)),
      code_(code) {}
