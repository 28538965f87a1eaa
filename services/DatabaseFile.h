#pragma once
// Direct database calls the services need besides the service manager.

#include <QByteArray>
#include <QString>

// The database parameter block with a user name and a password (each at most 255 bytes;
// longer ones are refused, never cut).
QByteArray BuildDatabaseParams(const QString& user, const QString& password);

// Attaches to the database at `location` (as the client library takes it) and drops it.
void DropDatabase(const QString& location, const QString& user, const QString& password);
