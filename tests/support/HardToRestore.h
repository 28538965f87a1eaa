#pragma once
// Small databases whose restore is hard on the caller: it fails in ways the server does not call
// an error, or it holds the server until the caller reads on; and a check that one is online.

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include "support/Firebird.h"

namespace fbtest {

// A database of `rows` ITEMS (as CreateDatabase makes them) with 16384-byte pages, a table WIDE
// with a unique index WIDE_UX over a varchar(400) UTF8 column, and an index ITEMS_NAME_OFF that
// the user made inactive. Its backup restores with its own page size; with 4096-byte pages the
// index key no longer fits, and the server finishes, then leaves the database offline.
inline void CreateWideKeyDatabase(const QString& path, int rows) {
    const QString script =
        QStringLiteral(
            "CREATE DATABASE 'localhost:%1' PAGE_SIZE 16384;\n"
            "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60));\n"
            "CREATE INDEX ITEMS_NAME_OFF ON ITEMS (NAME);\n"
            "ALTER INDEX ITEMS_NAME_OFF INACTIVE;\n"
            "CREATE TABLE WIDE (ID INTEGER NOT NULL PRIMARY KEY,\n"
            "  V VARCHAR(400) CHARACTER SET UTF8);\n"
            "CREATE UNIQUE INDEX WIDE_UX ON WIDE (V);\n"
            "COMMIT;\n"
            "SET TERM ^;\n"
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= %2) DO BEGIN\n"
            "  INSERT INTO ITEMS VALUES (:I, 'item ' || :I);\n"
            "  INSERT INTO WIDE VALUES (:I, 'wide ' || :I); I = I + 1; END END^\n"
            "SET TERM ;^\n"
            "COMMIT;\n")
            .arg(path)
            .arg(rows);
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("/usr/bin/isql-fb"),
               {QStringLiteral("-q"), QStringLiteral("-user"), User(), QStringLiteral("-password"),
                Password()});
    isql.write(script.toUtf8());
    isql.closeWriteChannel();
    isql.waitForFinished(120000);
    EXPECT_EQ(isql.exitCode(), 0) << isql.readAll().toStdString();
}

// Adds `count` empty tables EXTRA1... to the database at `path`. The server restores table data
// before it writes the many lines of their privileges, more than its output buffer holds: a caller
// that stops reading at a data line holds the server there until it reads on.
inline void AddEmptyTables(const QString& path, int count) {
    QString script;
    for (int i = 1; i <= count; ++i) {
        script +=
            QStringLiteral("CREATE TABLE EXTRA%1 (ID INTEGER NOT NULL PRIMARY KEY);\n").arg(i);
    }
    Isql(QStringLiteral("localhost:") + path, script + QStringLiteral("COMMIT;\n"));
}

// Whether the database at `path` (on this computer) answers a plain attach: not offline.
inline bool Online(const QString& path) {
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("/usr/bin/isql-fb"),
               {QStringLiteral("-q"), QStringLiteral("-user"), User(), QStringLiteral("-password"),
                Password(), QStringLiteral("localhost:") + path});
    isql.write("SELECT 'MODE=' || MON$SHUTDOWN_MODE FROM MON$DATABASE;\n");
    isql.closeWriteChannel();
    isql.waitForFinished(60000);
    return QString::fromUtf8(isql.readAll()).contains(QLatin1String("MODE=0"));
}

}  // namespace fbtest
