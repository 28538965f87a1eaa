#pragma once
// What a database looks like from the inside once the server has let go of it: whether it is
// online and which of its indexes are inactive; and how many records each table holds.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class ClientBinding;

struct DatabaseState {
    bool online = false;          // attached, and not in any shutdown mode
    QString offlineReason;        // the server's words, or the shutdown mode, when not online
    QStringList inactiveIndexes;  // user (non-system) indexes marked inactive
    QStringList secondaryFiles;   // files the database continues in, past its first
    QStringList shadowFiles;      // files of its shadows
    bool read = false;            // the database was attached and its state read
};

// Attaches to the database at `location` (as AttachDatabase takes it) and reads its state. A
// database that cannot be attached or read is not online, and the reason says why.
DatabaseState ReadDatabaseState(ClientBinding& client, const QString& location, const QString& user,
                                const QString& password);

// The record count of every table that a backup writes the records of (any system flag but the
// engine's own), in table-name order; raises EIBError on failure.
QList<QPair<QString, qint64>> CountTableRecords(ClientBinding& client, const QString& location,
                                                const QString& user, const QString& password);
