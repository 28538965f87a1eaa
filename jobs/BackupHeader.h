#pragma once
// What a backup file says of itself before its data: the database it was made from, named as
// the server was given it. A verify holds it against the counts file beside the backup, so that a
// counts file of another database (copied, swapped, or left from another backup of the same name)
// never stands for this backup.
//
// The server opens every backup with a record of the backup itself and then one of the database's
// file. Both name the database: the first in full (its one-byte length holds only the length's
// low byte when the name is longer than 255 bytes), the second cut at 255 bytes. Read together,
// they give the whole name and confirm it.

#include <QByteArray>
#include <QString>

#include "BackupCounts.h"
#include "services/IB.h"

struct BackupHeader {
    QByteArray database;       // as the header spells it; empty when it names none
    bool databaseCut = false;  // only the first 255 bytes of a longer name are known

    // The name as text: UTF-8 when it is, else Latin-1.
    QString Database() const;
};

// A file whose head is not one of a backup this reader knows, or cannot be read.
class EBackupHeaderError : public Exception {
public:
    using Exception::Exception;
};

// Reads the head of a backup (its first bytes; a few kilobytes are plenty).
BackupHeader ParseBackupHeader(const QByteArray& head);

// Reads the head of the backup file at `path` on this computer. Only a regular file is read, and
// nothing is waited on (a FIFO is refused at once).
BackupHeader ReadBackupHeader(const QString& path);

struct CountsDatabaseCheck {
    enum class Outcome { Agrees, Differs, Unknown };
    Outcome outcome = Outcome::Unknown;
    // Differs: why the counts file cannot be this backup's; Unknown: why the backup's own
    // database could not be read (the check could not be made).
    QString text;
};

// Whether the counts file's database is the one that the backup file's own head names.
CountsDatabaseCheck CheckCountsDatabase(const QString& backupFile, const BackupCounts& counts);
