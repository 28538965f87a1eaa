/*
 * Describes this computer and session from the host name and the environment, and reads database
 * locations.
 */
#include "Machine.h"

#include <unistd.h>

#include <climits>

QString ComputerName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the buffer keeps its last byte zero, so the name stays terminated
    // even when gethostname truncates it.
    if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') {
        return QStringLiteral("LOCALHOST");
    }
    QString name = QString::fromLocal8Bit(buffer);
    name = name.section(QLatin1Char('.'), 0, 0).toUpper();
    // A Windows computer name holds at most 15 characters.
    name.truncate(15);
    return name.isEmpty() ? QStringLiteral("LOCALHOST") : name;
}

bool DisplayAvailable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

qsizetype ServerColon(const QString& location) {
    const qsizetype colon = location.indexOf(QLatin1Char(':'));
    // A colon at index 0 or 1 gives -1: "C:/db" names a drive, not a server, and so does ":x".
    return colon < 2 ? -1 : colon;
}

bool DenotesComputer(const QString& serverName, const QString& computerName) {
    return serverName.toUpper() == computerName;
}
