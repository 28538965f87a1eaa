// The service components against the real Firebird server.
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "platform/Machine.h"
#include "services/IB.h"
#include "services/IBIntf.h"
#include "services/IBServices.h"
#include "support/Firebird.h"
#include "support/RealServerSuite.h"

namespace {

constexpr int Rows = 3000;

class RealServer : public RealServerSuite {
protected:
    // When no server answers this returns before the database is made, so folder_ stays null and
    // Database() must not be reached; the inherited SetUp is what stops each test in that case.
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        fbtest::CreateDatabase(Database(), Rows);
    }

    static QString Database() { return folder_->File(QStringLiteral("items.fdb")); }
    static QString File(const QString& name) { return folder_->File(name); }

    // The login prompt is switched off so only the two parameters set here are used; the refusals
    // test passes the real password with one extra character to make the attach fail.
    template <typename Service>
    static void Credentials(Service& service, const QString& password = fbtest::Password()) {
        service.SetLoginPrompt(false);
        service.Params().SetValue(QStringLiteral("user_name"), fbtest::User());
        service.Params().SetValue(QStringLiteral("password"), password);
    }

    // Reads until the service reports its output ended, keeping every line read, including the one
    // read as output ends; the tests expect that final entry to be an empty string.
    static QStringList Drain(TIBControlAndQueryService& service) {
        QStringList lines;
        while (!service.OutputEnded()) {
            lines << service.ReadOutputLine();
        }
        return lines;
    }

    // Backs up the suite database over TCP to this computer's own name into a file of the server
    // folder and returns that file's path. The service is activated before StartAction and
    // deactivated only after its output is drained; the drained lines reach the caller only when
    // lines is not null.
    static QString Backup(const QString& name, bool verbose, QStringList* lines = nullptr) {
        TIBBackupService backup(Client());
        Credentials(backup);
        backup.SetProtocol(TProtocol::TCP);
        backup.SetServerName(ComputerName());
        backup.DatabaseName = Database();
        backup.BackupFile = QStringList{File(name)};
        backup.Options = Opt(TBackupOption::IgnoreLimbo) | Opt(TBackupOption::ConvertExtTables);
        backup.SetVerbose(verbose);
        backup.SetActive(true);
        backup.StartAction();
        const QStringList output = Drain(backup);
        backup.SetActive(false);
        if (lines != nullptr) {
            *lines = output;
        }
        return File(name);
    }
};

// Returns the message of an EIBInterBaseError thrown by the action, or "<no error>" so that a
// missing refusal shows up as a mismatch in EXPECT_EQ; any other exception passes through.
QString MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EIBInterBaseError& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace

TEST_F(RealServer, QuietAndVerboseBackupOverTcpToThisComputersName) {
    QStringList quiet;
    const QString file = Backup(QStringLiteral("quiet.gbk"), false, &quiet);
    EXPECT_TRUE(QFileInfo(file).size() > 0);
    // Without the verbose switch the server sends only the end of the output.
    EXPECT_EQ(quiet, QStringList{QString()});

    QStringList verbose;
    Backup(QStringLiteral("verbose.gbk"), true, &verbose);
    // More than ten lines is the lowest count accepted as real verbose output, against the single
    // empty line of the quiet run.
    ASSERT_GT(verbose.size(), 10);
    EXPECT_TRUE(verbose.first().startsWith(QStringLiteral("gbak:")));
    EXPECT_TRUE(verbose.join(QLatin1Char('\n')).contains(QStringLiteral("ITEMS")));
    EXPECT_EQ(verbose.last(), QString());
}

TEST_F(RealServer, RestoreThroughLocalHoldsTheRows) {
    const QString file = Backup(QStringLiteral("for-restore.gbk"), false);
    // Unlike Backup, no protocol or server name is set on this service.
    TIBRestoreService restore(Client());
    Credentials(restore);
    restore.SetVerbose(true);
    restore.BackupFile = QStringList{file};
    restore.DatabaseName = QStringList{File(QStringLiteral("restored.fdb"))};
    // CreateNewDB makes restored.fdb, which must not exist yet in the folder.
    restore.Options = Opt(TRestoreOption::NoShadow) | Opt(TRestoreOption::CreateNewDB);
    restore.SetActive(true);
    restore.StartAction();
    const QStringList lines = Drain(restore);
    restore.SetActive(false);
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("finishing, closing")));
    EXPECT_EQ(fbtest::CountRows(File(QStringLiteral("restored.fdb"))), Rows);
}

TEST_F(RealServer, ValidationWithTheWindowsOptionSetsAndSweep) {
    using V = TValidateOption;
    // Four sets build on KillShadows and ValidateDB, the fifth joins every extra flag, and the
    // last sweeps alone.
    const TValidateOptions base = Opt(V::KillShadows) | Opt(V::ValidateDB);
    const TValidateOptions sets[] = {
        base,
        base | Opt(V::IgnoreChecksum),
        base | Opt(V::ValidateFull),
        base | Opt(V::CheckDB),
        base | Opt(V::IgnoreChecksum) | Opt(V::ValidateFull) | Opt(V::CheckDB),
        Opt(V::SweepDB),
    };
    TIBValidationService validation(Client());
    Credentials(validation);
    validation.DatabaseName = Database();
    // One service object serves all six sets; it is deactivated after each drain so the next set
    // can be applied and run.
    for (const TValidateOptions options : sets) {
        validation.Options = options;
        validation.SetActive(true);
        validation.StartAction();
        const QStringList lines = Drain(validation);
        validation.SetActive(false);
        EXPECT_TRUE(validation.OutputEnded()) << options;
        EXPECT_EQ(lines.last(), QString()) << options;
    }
    // Validation and the sweep leave every one of the Rows rows in place.
    EXPECT_EQ(fbtest::CountRows(Database()), Rows);
}

TEST_F(RealServer, RefusalsCarryTheClientLibrarysMessages) {
    TIBValidationService wrongPassword(Client());
    Credentials(wrongPassword, fbtest::Password() + QStringLiteral("x"));
    // The wrong password fails when SetActive attaches, so the service stays inactive.
    EXPECT_EQ(MessageOf([&] { wrongPassword.SetActive(true); }),
              QStringLiteral("Your user name and password are not defined. Ask your database "
                             "administrator to set up a Firebird login"));
    EXPECT_FALSE(wrongPassword.Active());

    TIBValidationService missing(Client());
    Credentials(missing);
    missing.DatabaseName = File(QStringLiteral("missing.fdb"));
    missing.Options = Opt(TValidateOption::SweepDB);
    // Attaching succeeds; the missing file is reported only once the action starts and its output
    // is read, and the service is inactive after that error.
    missing.SetActive(true);
    EXPECT_EQ(MessageOf([&] {
                  missing.StartAction();
                  Drain(missing);
              }),
              QStringLiteral("I/O error during \"open\" operation for file \"%1\"\r\nError while "
                             "trying to open file\r\nNo such file or directory")
                  .arg(File(QStringLiteral("missing.fdb"))));
    EXPECT_FALSE(missing.Active());

    // Without a replace option, restoring onto the suite's own database must fail and leave its
    // rows untouched.
    TIBRestoreService restore(Client());
    Credentials(restore);
    restore.BackupFile = QStringList{Backup(QStringLiteral("exists.gbk"), false)};
    restore.DatabaseName = QStringList{Database()};
    restore.SetActive(true);
    EXPECT_EQ(MessageOf([&] {
                  restore.StartAction();
                  Drain(restore);
              }),
              QStringLiteral("database %1 already exists.  To replace it, use the -REP "
                             "switch\r\nExiting before completion due to errors")
                  .arg(Database()));
    EXPECT_EQ(fbtest::CountRows(Database()), Rows);
}
