// quorvex-svc's arguments: bad ones get a usage message and exit status 2, never a crash; a
// password never shows in the process list, and a password file others can read is refused. Its
// environment names the client library.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/SvcCli.h"
#include "server/CliRun.h"
#include "services/IB.h"
#include "support/SvcProcess.h"

namespace {

// Credentials are left out, so the parser sees only the given arguments. Each call gets a new
// client.
CliRun Cli(const QStringList& arguments) {
    fbtest::RealClient client;
    return RunCli(client, arguments, false);
}

}  // namespace

// The help text must name every action, option and environment variable listed here. It goes to
// standard output with status 0.
TEST(SvcCli, HelpExplainsEveryAction) {
    const CliRun run = Cli({QStringLiteral("--help")});
    EXPECT_EQ(run.code, 0);
    for (const char* word :
         {"backup", "restore", "validate", "sweep", "--protocol", "ISC_USER", "--replace",
          "--page-size", "--mend", "--overwrite", "--password-file", "ISC_PASSWORD"}) {
        EXPECT_TRUE(run.out.contains(QLatin1String(word))) << word;
    }
}

// Every argument list here must be refused with status 2 and a pointer to --help on the error
// stream, and nothing may be written to standard output. The lists include an empty one, an option
// that has no value, an extra argument, and a non-numeric page size.
TEST(SvcCli, BadArgumentsGetAUsageMessage) {
    const QStringList cases[] = {
        {},
        {QStringLiteral("--bogus")},
        {QStringLiteral("--server")},
        {QStringLiteral("--protocol"), QStringLiteral("spx"), QStringLiteral("sweep"),
         QStringLiteral("x")},
        {QStringLiteral("--protocol"), QStringLiteral("tcp"), QStringLiteral("sweep"),
         QStringLiteral("x")},
        {QStringLiteral("explode")},
        {QStringLiteral("backup"), QStringLiteral("only-one")},
        {QStringLiteral("sweep"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("sweep"), QStringLiteral("a"), QStringLiteral("--full")},
        {QStringLiteral("restore"), QStringLiteral("f"), QStringLiteral("d"),
         QStringLiteral("--page-size")},
        {QStringLiteral("restore"), QStringLiteral("f"), QStringLiteral("d"),
         QStringLiteral("--page-size"), QStringLiteral("big")},
    };
    // The arguments are joined into the failure message, so it names the case that failed.
    for (const QStringList& arguments : cases) {
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.code, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("quorvex-svc --help")))
            << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

// Each case must fail with status 2. Its error text must start with the program prefix followed by
// the exact message, so the test checks the wording as well as the refusal.
TEST(SvcCli, ProvenAndRotatedBackupArgumentsAreChecked) {
    struct Case {
        QStringList arguments;
        const char* says;
    };
    // The {date} marker in `file` is accepted; the case with {day} shows that an unknown marker is
    // refused.
    const QString db = QStringLiteral("/d/q.fdb");
    const QString file = QStringLiteral("/b/Q_{date}.gbk");
    const Case cases[] = {
        {{QStringLiteral("backup"), db, file, QStringLiteral("--keep"), QStringLiteral("0")},
         "--keep takes a number of 1 or more"},
        {{QStringLiteral("backup"), db, file, QStringLiteral("--keep"), QStringLiteral("seven")},
         "--keep takes a number of 0 or more, not 'seven'"},
        {{QStringLiteral("backup"), db, file, QStringLiteral("--keep")}, "--keep needs a value"},
        {{QStringLiteral("backup"), db, file, QStringLiteral("--keep"), QStringLiteral("2"),
          QStringLiteral("--keep"), QStringLiteral("3")},
         "--keep given twice"},
        {{QStringLiteral("backup"), db, file, QStringLiteral("--scratch-dir"),
          QStringLiteral("/s")},
         "--scratch-dir goes with --verify"},
        {{QStringLiteral("backup"), db, QStringLiteral("/b/Q_{day}.gbk")},
         "marcador desconhecido {day} no nome do arquivo de backup"},
        {{QStringLiteral("--server"), QStringLiteral("db.example.invalid"),
          QStringLiteral("backup"), db, file, QStringLiteral("--verify")},
         "--verify and --keep need the backup file on this computer"},
        {{QStringLiteral("--server"), QStringLiteral("db.example.invalid"),
          QStringLiteral("backup"), db, file, QStringLiteral("--keep"), QStringLiteral("7")},
         "--verify and --keep need the backup file on this computer"},
        {{QStringLiteral("verify")}, "expected verify BACKUP_FILE"},
        {{QStringLiteral("verify"), QStringLiteral("/b/a.gbk"), QStringLiteral("/b/b.gbk")},
         "expected verify BACKUP_FILE"},
        {{QStringLiteral("verify"), QStringLiteral("/b/a.gbk"), QStringLiteral("--keep"),
          QStringLiteral("3")},
         "unknown option for this action: --keep"},
    };
    // Standard output must stay empty for each refusal.
    for (const Case& c : cases) {
        const CliRun run = Cli(c.arguments);
        EXPECT_EQ(run.code, 2) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("quorvex-svc: ") + QLatin1String(c.says)))
            << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

// Each case must be refused with status 2 and a message naming the problem, and the file's
// content, "secret", must never appear in the error text.
TEST(SvcCli, PasswordFilesThatDoNotServeAreRefused) {
    QTemporaryDir dir;
    // Writes the content first and sets the permissions afterwards, so the file can still be
    // opened for writing; returns its path.
    auto file = [&](const char* name, const QByteArray& content, QFile::Permissions permissions) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.setPermissions(permissions);
        return path;
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    struct Case {
        QStringList arguments;
        const char* says;
    };
    // A file readable by group or others is refused, and the mode is shown, as 644 or 640. A blank
    // first line is refused even when a later line holds a password. A missing file is refused,
    // and so is --password given alongside --password-file.
    const Case cases[] = {
        {{QStringLiteral("--password-file"),
          file("shared", "secret\n", owner | QFile::ReadGroup | QFile::ReadOther)},
         "can be read by other users (mode 644); make it private: chmod 600"},
        {{QStringLiteral("--password-file"), file("group", "secret\n", owner | QFile::ReadGroup)},
         "can be read by other users (mode 640)"},
        {{QStringLiteral("--password-file"), file("empty", "\nsecret\n", owner)},
         "holds no password on its first line"},
        {{QStringLiteral("--password-file"), dir.filePath(QStringLiteral("missing"))},
         "cannot read the password file"},
        {{QStringLiteral("--password"), QStringLiteral("x"), QStringLiteral("--password-file"),
          file("good", "secret\n", owner)},
         "give the password once"},
    };
    for (const Case& c : cases) {
        // A sweep action is added, so password handling is the only part of each command line that
        // can fail.
        QStringList arguments = c.arguments;
        arguments << QStringLiteral("sweep") << QStringLiteral("/nowhere/x.fdb");
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.code, 2) << c.says;
        EXPECT_TRUE(run.err.contains(QLatin1String(c.says))) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("secret")));
    }
}

// A FIFO with no writer, or a device, would keep a scheduled job waiting or give it anything but a
// password: only a regular file is read, and the refusal comes at once.
TEST(SvcCli, APasswordFileThatIsNoFileIsRefusedAtOnce) {
    // The program runs as a real process because a FIFO with no writer could block an open inside
    // this test. waitForFinished bounds the wait at 10 seconds.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // The FIFO gets an owner-only mode. /dev/null is readable by everyone, yet both must get the
    // message about file type, so the type check has to come before the permission check.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& source : {fifo, QStringLiteral("/dev/null")}) {
        QProcess svc;
        fbtest::StartSvc(
            svc,
            {QStringLiteral("--user"), QStringLiteral("SYSDBA"), QStringLiteral("--password-file"),
             source, QStringLiteral("sweep"), QStringLiteral("/nowhere/x.fdb")},
            false);
        // A timeout here means the program waited on the source instead of refusing it at once.
        ASSERT_TRUE(svc.waitForFinished(10000)) << source.toStdString() << " kept it waiting";
        EXPECT_EQ(svc.exitCode(), 2);
        const QString errors = QString::fromUtf8(svc.readAllStandardError());
        EXPECT_TRUE(errors.startsWith(
            QStringLiteral("quorvex-svc: the password file %1 is not a regular file").arg(source)))
            << errors.toStdString();
    }
}

// TakeArguments returns the words after the program name unchanged, but blanks the password bytes
// inside argv itself.
TEST(SvcCli, CommandLinePasswordIsBlankedInArgv) {
    std::vector<std::string> words = {"quorvex-svc", "--user", "SYSDBA",
                                      "--password",  "s3cr3t", "--password=other",
                                      "backup",      "a.fdb",  "b.gbk"};
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    const QStringList arguments = TakeArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(arguments, (QStringList{QStringLiteral("--user"), QStringLiteral("SYSDBA"),
                                      QStringLiteral("--password"), QStringLiteral("s3cr3t"),
                                      QStringLiteral("--password=other"), QStringLiteral("backup"),
                                      QStringLiteral("a.fdb"), QStringLiteral("b.gbk")}));
    // "s3cr3t" has 6 bytes, and each one is now zero.
    EXPECT_EQ(std::string(argv[4], 6), std::string(6, '\0'));
    // In the --password= form only the value is blanked, so the string now ends right after the
    // '='.
    EXPECT_STREQ(argv[5], "--password=");
    // 11 is the length of "--password="; the 5 bytes after it held "other".
    EXPECT_EQ(std::memcmp(argv[5] + 11, "\0\0\0\0\0", 5), 0);
    // Arguments other than passwords are left as they were.
    EXPECT_STREQ(argv[2], "SYSDBA");
    EXPECT_STREQ(argv[8], "b.gbk");
}

// The program loads the client library that QUORVEX_FBCLIENT names in its environment: a file
// that is not there leaves it without one, and an old client is the one that answers.
TEST(SvcCli, TheEnvironmentNamesTheClientLibrary) {
    // Each case must end normally with status 1, and its whole error text must equal what
    // FormatClientError gives for that kind.
    const struct {
        const char* name;
        QString library;
        QString error;
    } cases[] = {
        {"missing file", QStringLiteral("/nonexistent/libnothing.so"),
         FormatClientError(ClientErrorKind::ClientLibraryMissing)},
        {"old client", QString::fromUtf8(FAKE_CLIENT_V5),
         FormatClientError(ClientErrorKind::NeedsVersion6Client,
                           {QStringLiteral("isc_service_attach")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from this process's environment, so QUORVEX_FBCLIENT is the only variable that
        // changes.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVEX_FBCLIENT"), c.library);
        QProcess svc;
        svc.setProcessEnvironment(environment);
        svc.start(fbtest::BuildProgram(QStringLiteral("quorvex-svc")),
                  {QStringLiteral("--user"), QStringLiteral("SYSDBA"), QStringLiteral("--password"),
                   QStringLiteral("x"), QStringLiteral("sweep"), QStringLiteral("any.fdb")});
        ASSERT_TRUE(svc.waitForFinished(30000));
        EXPECT_EQ(svc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(svc.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(svc.readAllStandardError()).trimmed(), c.error);
        EXPECT_TRUE(svc.readAllStandardOutput().isEmpty());
    }
}
