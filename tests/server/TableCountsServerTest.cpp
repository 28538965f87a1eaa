// The per-table record counts read from the real server's verbose backup and restore lines match
// what the tables hold.
#include <gtest/gtest.h>

#include <algorithm>

#include "jobs/BackupCounts.h"
#include "services/IBServices.h"
#include "support/Firebird.h"
#include "support/Printers.h"
#include "support/RealServerSuite.h"

namespace {

class TableCountsFromServer : public RealServerSuite {
protected:
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        // Counts every 10000 records, a table of exactly 10000, an empty one, a name with a
        // blank and one outside ASCII; a view and a temporary table hold no data of their own.
        fbtest::Isql(QStringLiteral("localhost:") + Source(), QStringLiteral(R"(
CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20));
CREATE TABLE TENK (ID INTEGER);
CREATE TABLE EMPTY_T (X INTEGER);
CREATE TABLE "Mixed Case" (X INTEGER);
CREATE TABLE "Ação" (X INTEGER);
CREATE VIEW V_ITEMS AS SELECT ID FROM ITEMS;
CREATE GLOBAL TEMPORARY TABLE GTT (X INTEGER) ON COMMIT PRESERVE ROWS;
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN
  WHILE (I <= 25001) DO BEGIN
    INSERT INTO ITEMS VALUES (:I, 'n' || :I);
    IF (I <= 10000) THEN INSERT INTO TENK VALUES (:I);
    I = I + 1;
  END
  INSERT INTO "Mixed Case" VALUES (1);
  INSERT INTO "Ação" VALUES (1);
  INSERT INTO "Ação" VALUES (2);
  INSERT INTO GTT VALUES (1);
END^
SET TERM ;^
COMMIT;
)"),
                     true);
    }

    static QString Source() { return folder_->File(QStringLiteral("source.fdb")); }

    template <typename Service>
    static void Credentials(Service& service) {
        service.Params().SetValue(QStringLiteral("user_name"), fbtest::User());
        service.Params().SetValue(QStringLiteral("password"), fbtest::Password());
        service.SetVerbose(true);
    }

    template <typename Service>
    static TableProgressReader Run(Service& service) {
        TableProgressReader reader;
        service.SetActive(true);
        service.StartAction();
        while (!service.OutputEnded()) {
            reader.Feed(service.ReadOutputLine());
        }
        service.SetActive(false);
        return reader;
    }
};

}  // namespace

TEST_F(TableCountsFromServer, BackupAndRestoreLinesCarryEveryTablesCount) {
    TIBBackupService backup(Client());
    Credentials(backup);
    backup.DatabaseName = Source();
    backup.BackupFile = QStringList{folder_->File(QStringLiteral("counts.gbk"))};
    const TableProgressReader backedUp = Run(backup);

    TableCounts tables = backedUp.Tables();
    std::sort(tables.begin(), tables.end());
    const TableCounts expected = {
        {QStringLiteral("Ação"), 2},       {QStringLiteral("EMPTY_T"), 0},
        {QStringLiteral("GTT"), 0},        {QStringLiteral("ITEMS"), 25001},
        {QStringLiteral("Mixed Case"), 1}, {QStringLiteral("TENK"), 10000}};
    EXPECT_EQ(tables, expected);
    EXPECT_EQ(backedUp.Records(), 35004);
    EXPECT_EQ(backedUp.TablesDone(), 6);
    // Announced before any data: the total a progress line shows.
    EXPECT_EQ(backedUp.TablesAnnounced(), 6);

    TIBRestoreService restore(Client());
    Credentials(restore);
    restore.BackupFile = backup.BackupFile;
    restore.DatabaseName = QStringList{folder_->File(QStringLiteral("restored.fdb"))};
    restore.PageSize = 0;
    TableCounts restored = Run(restore).Tables();
    std::sort(restored.begin(), restored.end());
    // A restore reports only the tables that hold records.
    TableCounts nonEmpty;
    for (const auto& table : expected) {
        if (table.second > 0) {
            nonEmpty << table;
        }
    }
    EXPECT_EQ(restored, nonEmpty);
}
