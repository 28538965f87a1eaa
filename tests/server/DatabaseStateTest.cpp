// A database's state read from the inside, against the real server: online or in which shutdown
// mode, its inactive indexes, and the record count of every table; and dropping one that may not
// be there.
#include <QProcess>

#include <gtest/gtest.h>

#include "jobs/DatabaseState.h"
#include "services/DatabaseFile.h"
#include "services/IB.h"
#include "support/Firebird.h"
#include "support/HardToRestore.h"
#include "support/RealServerSuite.h"

namespace {

// Rows each wide-key database is created with; the count test expects this number for ITEMS and
// WIDE.
constexpr int Rows = 40;

// The four databases are built once and shared by every test; a database's name is also the
// shutdown mode it is put in, with "online" left as it is.
class DatabaseStateTest : public RealServerSuite {
protected:
    // Only "online" gets the extra relations. The other three are shut after they are built, so
    // their state depends only on the mode.
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        for (const char* name : {"online", "multi", "single", "full"}) {
            fbtest::CreateWideKeyDatabase(Path(name), Rows);
        }
        // Names that need quoting, and relations that hold no records of their own.
        fbtest::Isql(Location("online"),
                     QStringLiteral("CREATE TABLE \"Mixed \"\"case\"\"\" (N INTEGER);\n"
                                    "INSERT INTO \"Mixed \"\"case\"\"\" VALUES (1);\n"
                                    "INSERT INTO \"Mixed \"\"case\"\"\" VALUES (2);\n"
                                    "CREATE VIEW ITEMS_VIEW AS SELECT ID FROM ITEMS;\n"
                                    "CREATE GLOBAL TEMPORARY TABLE SCRATCH_ROWS (N INTEGER);\n"
                                    "COMMIT;\n"));
        Shut("multi", "multi");
        Shut("single", "single");
        Shut("full", "full");
    }

    static QString Path(const char* name) {
        return folder_->File(QString::fromLatin1(name) + QStringLiteral(".fdb"));
    }
    static QString Location(const char* name) { return QStringLiteral("localhost:") + Path(name); }

    // gfix is called with -force 0, so the shutdown does not wait for attachments. Merged channels
    // put its error output in the assert message.
    static void Shut(const char* name, const char* mode) {
        QProcess gfix;
        gfix.setProcessChannelMode(QProcess::MergedChannels);
        gfix.start(QStringLiteral("/usr/bin/gfix"),
                   {QStringLiteral("-user"), fbtest::User(), QStringLiteral("-password"),
                    fbtest::Password(), QStringLiteral("-shut"), QString::fromLatin1(mode),
                    QStringLiteral("-force"), QStringLiteral("0"), Location(name)});
        ASSERT_TRUE(gfix.waitForFinished(60000));
        ASSERT_EQ(gfix.exitCode(), 0) << gfix.readAll().toStdString();
    }
};

}  // namespace

TEST_F(DatabaseStateTest, OnlineOrTheShutdownModeWithTheServersWords) {
    const struct {
        const char* name;
        bool online;
        const char* reason;  // contained in offlineReason
    } cases[] = {
        {"online", true, ""},
        {"multi", false, "manutenção com várias conexões"},
        {"single", false, "manutenção exclusiva"},
        // Not even the administrator may attach: the server's refusal is the reason.
        {"full", false, "shutdown"},
        {"missing", false, "No such file or directory"},
    };
    for (const auto& c : cases) {
        const DatabaseState state =
            ReadDatabaseState(Client(), Location(c.name), fbtest::User(), fbtest::Password());
        EXPECT_EQ(state.online, c.online) << c.name;
        EXPECT_TRUE(state.offlineReason.contains(QString::fromUtf8(c.reason)))
            << c.name << ": " << state.offlineReason.toStdString();
        EXPECT_EQ(state.offlineReason.isEmpty(), c.online) << c.name;
        // Inactive indexes are checked only where the state could be read from inside: the online
        // database and the one in single mode.
        if (state.online || std::string(c.name) == "single") {
            EXPECT_EQ(state.inactiveIndexes, QStringList{QStringLiteral("ITEMS_NAME_OFF")})
                << c.name;
        }
    }
}

TEST_F(DatabaseStateTest, CountsEveryStoredTableInNameOrder) {
    // Expected in byte order of the name: "ITEMS" < "Mixed..." < "WIDE", since 'I' < 'M' < 'W'.
    const QList<QPair<QString, qint64>> expected = {
        {QStringLiteral("ITEMS"), Rows},
        {QStringLiteral("Mixed \"case\""), 2},
        {QStringLiteral("WIDE"), Rows},
    };
    EXPECT_EQ(CountTableRecords(Client(), Location("online"), fbtest::User(), fbtest::Password()),
              expected);
    // A missing database and one in full shutdown both raise EIBError rather than giving an empty
    // list.
    EXPECT_THROW(
        CountTableRecords(Client(), Location("missing"), fbtest::User(), fbtest::Password()),
        EIBError);
    EXPECT_THROW(CountTableRecords(Client(), Location("full"), fbtest::User(), fbtest::Password()),
                 EIBError);
}

// A clean-up must tell "nothing there" from "could not drop it".
TEST_F(DatabaseStateTest, DropTellsAMissingDatabaseFromARefusal) {
    // The first drop reports true. Dropping again, or dropping under a folder that does not exist,
    // reports false. A database in full shutdown raises an error.
    const QString path = folder_->File(QStringLiteral("dropped.fdb"));
    fbtest::CreateDatabase(path, 1);
    const QString location = QStringLiteral("localhost:") + path;
    EXPECT_TRUE(DropDatabaseIfPresent(Client(), location, fbtest::User(), fbtest::Password()));
    EXPECT_FALSE(DropDatabaseIfPresent(Client(), location, fbtest::User(), fbtest::Password()));
    EXPECT_FALSE(DropDatabaseIfPresent(Client(), QStringLiteral("localhost:/no/such/folder/x.fdb"),
                                       fbtest::User(), fbtest::Password()));
    EXPECT_THROW(
        DropDatabaseIfPresent(Client(), Location("full"), fbtest::User(), fbtest::Password()),
        EIBError);
}
