#pragma once
// Names as they are handed to the client library. A Linux client library would run the engine
// inside our own process for a name without a host, and Debian's server listens on the loopback
// address only; so at the moment of each call a local name is turned into one that reaches the
// server through "localhost". Everything the program keeps and shows stays as it was.

#include <QString>

// The service manager name for the client library.
QString ClientServiceName(const QString& serviceName, const QString& computerName);
QString ClientServiceName(const QString& serviceName);  // with this computer's name

// A database location ("server:path" or a path on this computer) for the client library.
QString ClientDatabaseLocation(const QString& location, const QString& computerName);
QString ClientDatabaseLocation(const QString& location);
