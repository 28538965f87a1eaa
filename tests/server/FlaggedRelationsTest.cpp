// Records in a relation that carries a system flag (an old database's PYXIS$FORMS or
// QLI$PROCEDURES come back so from their backups) are written by a backup like any table's, and a
// proof counts them: such a backup is proven. The engine's own relations (flag 1) are no data of a
// backup. The case is made as those databases come about: the server restores a backup whose
// relation record carries the flag.
#include <QFile>

#include <gtest/gtest.h>

#include "jobs/BackupCounts.h"
#include "jobs/DatabaseState.h"
#include "server/CliRun.h"
#include "support/Firebird.h"

namespace {

constexpr int Rows = 1200;

QString Location(const QString& path) {
    return QStringLiteral("localhost:") + path;
}

// A copy of the backup `from` in which the relation `name` carries the system flag `flag`. A
// relation's record in a backup starts with its type (3) and its name's attribute (1, a length
// byte, the name); the flag is attribute 7 with a 4-byte little-endian value.
void WriteWithSystemFlag(const QString& from, const QString& to, const QByteArray& name,
                         char flag) {
    QFile in(from);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    const QByteArray record = QByteArray("\x03\x01", 2) + static_cast<char>(name.size()) + name;
    const qsizetype at = bytes.indexOf(record);
    ASSERT_GE(at, 0) << "no relation record for " << name.constData();
    ASSERT_EQ(bytes.indexOf(record, at + 1), -1);
    bytes.insert(at + record.size(), QByteArray("\x07\x04", 2) + flag + QByteArray(3, '\0'));
    QFile out(to);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

}  // namespace

TEST(FlaggedRelations, ABackupOfRecordsInARelationWithASystemFlagIsProven) {
    REQUIRE_FIREBIRD();
    const fbtest::ServerFolder folder;
    fbtest::RealClient client;
    const QString source = folder.File(QStringLiteral("source.fdb"));
    fbtest::CreateDatabase(source, Rows);
    fbtest::Isql(Location(source), QStringLiteral(R"(
CREATE TABLE FORMS (ID INTEGER, BODY VARCHAR(40));
COMMIT;
INSERT INTO FORMS VALUES (1, 'a');
INSERT INTO FORMS VALUES (2, 'b');
INSERT INTO FORMS VALUES (3, 'c');
COMMIT;
)"));
    const QString plain = folder.File(QStringLiteral("plain.gbk"));
    fbtest::Gbak({QStringLiteral("-b"), Location(source), plain});
    const QString flaggedBackup = folder.File(QStringLiteral("flagged-source.gbk"));
    WriteWithSystemFlag(plain, flaggedBackup, "FORMS", 2);
    const QString flagged = folder.File(QStringLiteral("flagged.fdb"));
    fbtest::Gbak({QStringLiteral("-c"), flaggedBackup, Location(flagged)});
    ASSERT_TRUE(fbtest::Isql(Location(flagged),
                             QStringLiteral("SELECT 'FLAG=' || RDB$SYSTEM_FLAG FROM RDB$RELATIONS "
                                            "WHERE RDB$RELATION_NAME = 'FORMS';\n"))
                    .contains(QLatin1String("FLAG=2")));

    const TableCounts stored = {{QStringLiteral("FORMS"), 3}, {QStringLiteral("ITEMS"), Rows}};
    EXPECT_EQ(CountTableRecords(client, Location(flagged), fbtest::User(), fbtest::Password()),
              stored);

    const QString file = folder.File(QStringLiteral("flagged.gbk"));
    const CliRun backup =
        RunCli(client, {QStringLiteral("backup"), flagged, file, QStringLiteral("--verify")});
    EXPECT_EQ(backup.code, 0) << backup.err.toStdString();
    EXPECT_TRUE(backup.out.contains(QStringLiteral("completo e provado")))
        << backup.out.toStdString();
    const std::optional<BackupCounts> counts = ReadBackupCounts(CountsFileFor(file));
    ASSERT_TRUE(counts);
    EXPECT_TRUE(counts->tables.contains(qMakePair(QStringLiteral("FORMS"), qint64(3))));

    const CliRun verify = RunCli(client, {QStringLiteral("verify"), file});
    EXPECT_EQ(verify.code, 0) << verify.err.toStdString();
}
