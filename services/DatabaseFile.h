#pragma once
// Direct database calls besides the service manager: the main connection, the checked restore's
// clean-up and the reading of a database's state.

#include <QByteArray>
#include <QString>

#include <optional>

#include "IBTypes.h"

class ClientBinding;

// The database parameter block with a user name and a password, each left out when empty (each
// at most 255 bytes: a longer one is refused, never cut into another, wrong one), and the mark
// that these texts and the database's name are UTF-8.
QByteArray BuildDatabaseParams(const QString& user, const QString& password);

// Every call below works through `client`, which an attach binds when it is not bound yet.

// Attaches to the database at `location` (as the client library takes it); raises the client
// library's error when it refuses.
isc_db_handle AttachDatabase(ClientBinding& client, const QString& location, const QString& user,
                             const QString& password);

// Detaches; the handle is zero afterwards whatever the outcome. Nothing happens for zero.
void DetachDatabase(ClientBinding& client, isc_db_handle& handle);

// Attaches to the database at `location` (as the client library takes it) and drops it.
void DropDatabase(ClientBinding& client, const QString& location, const QString& user,
                  const QString& password);

// The same, telling a database that is not there apart from one that could not be dropped: false
// when the server reports that no file exists at that location; raises any other refusal.
bool DropDatabaseIfPresent(ClientBinding& client, const QString& location, const QString& user,
                           const QString& password);

// Attaches to the database at `location` when a file is there: no value when the server reports
// that no file exists at that location; raises any other refusal.
std::optional<isc_db_handle> AttachDatabaseIfPresent(ClientBinding& client, const QString& location,
                                                     const QString& user, const QString& password);
