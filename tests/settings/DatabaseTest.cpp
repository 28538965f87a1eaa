// The main connection against the real local server, through the alias file and the settings
// files as the main window prepares them.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "platform/Machine.h"
#include "services/IB.h"
#include "settings/ConnectionSettings.h"
#include "settings/Database.h"
#include "support/Files.h"
#include "support/Firebird.h"

namespace settings_test {
// Defined with the credentials tests. It writes a scrambled value that the decoder turns back into
// `clear`, and `choice` picks among the symbol pairs that decode alike. The settings files below
// are filled with its output, as the program would find them.
QByteArray Scramble(const QByteArray& clear, unsigned choice);  // CredentialsTest.cpp
}

namespace {

using settings_test::Scramble;

// These are the parameter names the connection reads. The same names are used as keys in the alias
// file's section, and that is how the alias can supply what the parameters leave blank.
const QString ServerName = QStringLiteral("SERVER NAME");
const QString UserName = QStringLiteral("USER NAME");
const QString Password = QStringLiteral("PASSWORD");

// What the client library says for a wrong password; the connection layer drops the final dot.
const QString LoginRefused = QStringLiteral(
    "Your user name and password are not defined. Ask your database administrator to set up a "
    "Firebird login");

// One database is created for the whole suite. Each test gets its own fresh program and current
// folders, so no alias or settings file written by one test is seen by the next.
class Connection : public ::testing::Test {
protected:
    // When no server can be reached, this returns early and leaves `server_` empty and `database_`
    // blank. Each test's SetUp then stops it at REQUIRE_FIREBIRD before either value is used.
    static void SetUpTestSuite() {
        if (!fbtest::ServerReachable()) {
            return;
        }
        server_ = std::make_unique<fbtest::ServerFolder>();
        database_ = server_->File(QStringLiteral("quorvex.fdb"));
        fbtest::CreateDatabase(database_, 1);
    }
    // The static folder is released once, after every test in the suite has run.
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        REQUIRE_FIREBIRD();
        // Every file path below is built from these folders, so a failed temporary folder would
        // send the files nowhere.
        ASSERT_TRUE(program_.isValid());
        ASSERT_TRUE(current_.isValid());
    }

    // This rewrites the whole alias file each time with a single section. The body is whatever
    // lines the test passes, so one test cannot inherit another's alias.
    void WriteAliases(const QString& settings) {
        WriteFile(program_.filePath(QStringLiteral("Aliases.ini")),
                  (QStringLiteral("[Quorvex]\n") + settings).toUtf8());
    }

    // Only the user and password are set. The location is still left for the alias to supply.
    void SetRightCredentials(TDatabase& db) {
        db.Params().SetValue(UserName, fbtest::User());
        db.Params().SetValue(Password, fbtest::Password());
    }

    static std::unique_ptr<fbtest::ServerFolder> server_;
    static QString database_;
    fbtest::RealClient client_;
    QTemporaryDir program_;
    QTemporaryDir current_;
};

std::unique_ptr<fbtest::ServerFolder> Connection::server_;
QString Connection::database_;

TEST_F(Connection, RightCredentialsOpenAndClosingTwiceIsHarmless) {
    WriteAliases(QStringLiteral("SERVER NAME=") + database_ + QLatin1Char('\n'));
    TDatabase db(client_, program_.path());
    SetRightCredentials(db);
    db.Open();
    EXPECT_TRUE(db.Connected());
    // A second Open on an open connection must leave it connected rather than attach again or
    // throw.
    db.Open();  // already open: nothing happens
    EXPECT_TRUE(db.Connected());
    db.Close();
    EXPECT_FALSE(db.Connected());
    EXPECT_NO_THROW(db.Close());
    db.Open();  // and it opens again after a close
    EXPECT_TRUE(db.Connected());
}

// Seen from the server, so that a close which only forgets its handle does not pass.
int AttachmentsOfThisProcess(const QString& database) {
    // The 'N=' prefix lets the count be picked out of whatever else isql prints. The count
    // includes only attachments whose remote process id is this test's.
    const QString output = fbtest::Isql(
        QStringLiteral("localhost:") + database,
        QStringLiteral("SELECT 'N=' || COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = %1;\n")
            .arg(QCoreApplication::applicationPid()));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("N=(\\d+)")).match(output);
    // If nothing matches, the result is -1. That fails every comparison with 0 or 1, so an isql
    // failure cannot pass as "no attachments".
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

TEST_F(Connection, CloseAndTheDestructorDetach) {
    WriteAliases(QStringLiteral("SERVER NAME=") + database_ + QLatin1Char('\n'));
    {
        TDatabase db(client_, program_.path());
        SetRightCredentials(db);
        db.Open();
        EXPECT_EQ(AttachmentsOfThisProcess(database_), 1);
        db.Close();
        EXPECT_EQ(AttachmentsOfThisProcess(database_), 0);
        db.Open();
        EXPECT_EQ(AttachmentsOfThisProcess(database_), 1);
    }
    EXPECT_EQ(AttachmentsOfThisProcess(database_), 0);
}

TEST_F(Connection, WrongPasswordRaisesTheLibrarysMessage) {
    WriteAliases(QStringLiteral("SERVER NAME=") + database_ + QLatin1Char('\n'));
    TDatabase db(client_, program_.path());
    SetRightCredentials(db);
    db.Params().SetValue(Password, fbtest::Password() + QStringLiteral("-wrong"));
    try {
        db.Open();
        FAIL() << "opened with a wrong password";
    } catch (const EIBInterBaseError& e) {
        EXPECT_EQ(e.Message(), LoginRefused);
        // ConnectionFailureMessage puts its Portuguese heading and a carriage return in front of
        // the library's text, which is otherwise unchanged.
        EXPECT_EQ(ConnectionFailureMessage(e.Message()),
                  QStringLiteral("Erro ao conectar com o banco de dados\rMotivo: ") + LoginRefused);
    }
    // A refused login must leave the object disconnected, not half open.
    EXPECT_FALSE(db.Connected());
}

// The main window's way: the files prepare the parameters, then the connection opens.
TEST_F(Connection, QuorvexIniCredentialsWithTheAliasLocation) {
    WriteAliases(QStringLiteral("SERVER NAME=") + database_ + QLatin1Char('\n'));
    // The user and password are scrambled with different choices, so the decoder meets different
    // symbol pairs for each.
    WriteFile(program_.filePath(QStringLiteral("Quorvex.ini")),
              "[Conexao]\r\nUsuario=" + Scramble(fbtest::User().toLatin1(), 1) +
                  "\r\nSenha=" + Scramble(fbtest::Password().toLatin1(), 2) + "\r\n");
    TDatabase db(client_, program_.path());
    PrepareConnection(db, program_.path(), current_.path());
    // Preparing from these files leaves the location parameter empty. The location comes from the
    // alias, and that is the value LeLocalDoBanco reports.
    EXPECT_TRUE(db.Params().Value(ServerName).isEmpty());
    EXPECT_EQ(LeLocalDoBanco(db), database_);
    db.Open();
    EXPECT_TRUE(db.Connected());
}

TEST_F(Connection, CaminhoIniNamesEverything) {
    // Both the alias and Caminho.Dir point at files that do not exist. The connection can only
    // open if Caminho.Ini's location, user and password are the ones used.
    WriteAliases(QStringLiteral("SERVER NAME=/nowhere/else.fdb\n"));
    WriteFile(current_.filePath(QStringLiteral("Caminho.Dir")), "/nowhere/at-all.fdb\n");
    WriteFile(current_.filePath(QStringLiteral("Caminho.Ini")),
              (QStringLiteral("[DATABASEESTOQUE]\nCAMINHO=localhost:%1\nUSUARIO=%2\nSENHA=%3\n")
                   .arg(database_, fbtest::User(), fbtest::Password()))
                  .toUtf8());
    TDatabase db(client_, program_.path());
    PrepareConnection(db, program_.path(), current_.path());
    db.Open();
    EXPECT_TRUE(db.Connected());
}

TEST_F(Connection, LocationsThatReachThisComputersServer) {
    WriteAliases(QStringLiteral("SERVER NAME=/nowhere/else.fdb\n"));
    // These are three ways of writing the same local database: a bare path, through "localhost",
    // and through this computer's name in lower case.
    const QString locations[] = {
        database_,
        QStringLiteral("localhost:") + database_,
        ComputerName().toLower() + QLatin1Char(':') + database_,
    };
    for (const QString& location : locations) {
        // A new object is built for each location, so one successful open cannot leave state for
        // the next.
        TDatabase db(client_, program_.path());
        SetRightCredentials(db);
        db.Params().SetValue(ServerName, location);
        EXPECT_NO_THROW(db.Open()) << location.toStdString();
        EXPECT_TRUE(db.Connected()) << location.toStdString();
    }
}

TEST_F(Connection, ParametersComeBeforeTheAlias) {
    const QString aliasWithCredentials =
        QStringLiteral("SERVER NAME=%1\nUSER NAME=%2\nPASSWORD=%3\n")
            .arg(database_, fbtest::User(), fbtest::Password());
    WriteAliases(aliasWithCredentials);
    {
        // A blank or missing location and user give way to the alias's.
        TDatabase db(client_, program_.path());
        // After Clear, the user is missing and the location is only blanks. Both must be filled
        // from the alias, while the password given here is kept.
        db.Params().Clear();
        db.Params().SetValue(ServerName, QStringLiteral("   "));
        db.Params().SetValue(Password, fbtest::Password());
        db.Open();
        EXPECT_TRUE(db.Connected());
    }
    {
        TDatabase db(client_, program_.path());
        // When a location is given, it wins over the alias's. The failure message naming that path
        // proves it was the one tried.
        db.Params().SetValue(ServerName, QStringLiteral("/nowhere/at-all.fdb"));
        db.Params().SetValue(UserName, fbtest::User());
        db.Params().SetValue(Password, fbtest::Password());
        try {
            db.Open();
            ADD_FAILURE() << "the alias's location was used";
        } catch (const EIBInterBaseError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("/nowhere/at-all.fdb")))
                << e.Message().toStdString();
        }
    }
    {
        TDatabase db(client_, program_.path());  // the design password is not this server's
        // The wrong password given here must be sent as it is. If the alias's correct password
        // replaced it, the open would succeed.
        db.Params().SetValue(Password, fbtest::Password() + QStringLiteral("-wrong"));
        try {
            db.Open();
            ADD_FAILURE() << "the alias's password was used";
        } catch (const EIBInterBaseError& e) {
            EXPECT_EQ(e.Message(), LoginRefused);
        }
    }
}

// An alias holds no password: a "Caminho.Ini" without "SENHA" opens without one, even when the
// alias's settings carry the right one.
TEST_F(Connection, CaminhoIniWithoutSenhaOpensWithoutAPassword) {
    // The variable is saved before it is removed, and it is put back at the end only if it
    // existed. Without removing it, the client library could supply a password of its own and hide
    // what is being tested.
    const QByteArray oldPassword = qgetenv("ISC_PASSWORD");
    const bool hadPassword = qEnvironmentVariableIsSet("ISC_PASSWORD");
    qunsetenv("ISC_PASSWORD");  // the client library's own fallback for a missing password
    WriteAliases(QStringLiteral("SERVER NAME=%1\nUSER NAME=%2\nPASSWORD=%3\n")
                     .arg(database_, fbtest::User(), fbtest::Password()));
    WriteFile(current_.filePath(QStringLiteral("Caminho.Ini")),
              (QStringLiteral("[DATABASEESTOQUE]\nCAMINHO=%1\nUSUARIO=%2\n")
                   .arg(database_, fbtest::User()))
                  .toUtf8());
    TDatabase db(client_, program_.path());
    PrepareConnection(db, program_.path(), current_.path());
    // Preparing from a Caminho.Ini without SENHA leaves the password parameter empty. The alias's
    // PASSWORD line does not fill it.
    EXPECT_TRUE(db.Params().Value(Password).isEmpty());
    try {
        db.Open();
        ADD_FAILURE() << "opened with the alias's password";
    } catch (const EIBInterBaseError& e) {
        EXPECT_EQ(e.Message(), LoginRefused);
    }
    EXPECT_FALSE(db.Connected());
    if (hadPassword) {
        qputenv("ISC_PASSWORD", oldPassword);
    }
}

// No alias file is written here. Open raises EDatabaseError naming the missing section and the
// file it looked in, and it does so before any attach is attempted.
TEST_F(Connection, UnknownAliasIsReportedBeforeAnythingIsSent) {
    TDatabase db(client_, program_.path());
    SetRightCredentials(db);
    db.Params().SetValue(ServerName, database_);
    try {
        db.Open();
        FAIL() << "opened without the alias";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Alias 'Quorvex' não encontrado em ") +
                                   program_.filePath(QStringLiteral("Aliases.ini")));
    }
    EXPECT_FALSE(db.Connected());
}

// The check happens before anything is sent. It raises a client-side error with the ValueTooLong
// code instead of cutting the value to 255 bytes.
TEST_F(Connection, CredentialTooLongForItsLengthByteIsRefusedNotCut) {
    WriteAliases(QStringLiteral("SERVER NAME=") + database_ + QLatin1Char('\n'));
    TDatabase db(client_, program_.path());
    SetRightCredentials(db);
    // 128 two-byte characters: 256 bytes, one more than a length byte holds.
    db.Params().SetValue(Password, QString(128, QChar(0x00E9)));
    try {
        db.Open();
        FAIL() << "a 256-byte password was sent";
    } catch (const EIBClientError& e) {
        // The error kind travels in the SQL error code field, so it is compared as a 32-bit
        // integer.
        EXPECT_EQ(e.SqlErrorCode, static_cast<int32_t>(ClientErrorKind::ValueTooLong));
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Value too long: PASSWORD holds 256 bytes, at most 255 fit"));
    }
    EXPECT_FALSE(db.Connected());
}

}  // namespace
