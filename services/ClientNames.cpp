/*
 * Rewrites service manager names and database locations just before they reach the client library,
 * so that a name for this computer, or a bare path, goes to the server through localhost. Any
 * other name passes through unchanged.
 */
#include "ClientNames.h"

#include "platform/Machine.h"

namespace {

const QString LocalHost = QStringLiteral("localhost");

}  // namespace

QString ClientServiceName(const QString& serviceName, const QString& computerName) {
    const QString manager = QStringLiteral("service_mgr");
    // The bare manager name has no host, so it always becomes "localhost:service_mgr".
    if (serviceName == manager) {
        return LocalHost + QLatin1Char(':') + manager;
    }
    const qsizetype colon = serviceName.indexOf(QLatin1Char(':'));
    // colon > 0 leaves a name starting with ':' as it is. When DenotesComputer accepts "box" as
    // this computer, "box:service_mgr" becomes "localhost:service_mgr".
    if (colon > 0 && DenotesComputer(serviceName.left(colon), computerName)) {
        return LocalHost + serviceName.mid(colon);
    }
    return serviceName;
}

QString ClientServiceName(const QString& serviceName) {
    return ClientServiceName(serviceName, ComputerName());
}

QString ClientDatabaseLocation(const QString& location, const QString& computerName) {
    const qsizetype colon = ServerColon(location);
    // A negative ServerColon means the location has no server part, so "/data/a.fdb" becomes
    // "localhost:/data/a.fdb".
    if (colon < 0) {
        return LocalHost + QLatin1Char(':') + location;
    }
    if (DenotesComputer(location.left(colon), computerName)) {
        return LocalHost + location.mid(colon);
    }
    return location;
}

QString ClientDatabaseLocation(const QString& location) {
    return ClientDatabaseLocation(location, ComputerName());
}
