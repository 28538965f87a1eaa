// A backup is complete or plainly not. Against the real server: a finished backup takes its final
// name and restores; an interrupted one leaves nothing under that name; an existing backup stays
// whole until a new one is complete; two backups never write one file at once; the password
// stays out of the process list.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "app/SvcCli.h"
#include "jobs/SafeBackup.h"
#include "server/CliRun.h"
#include "support/Firebird.h"
#include "support/RealServerSuite.h"
#include "support/SvcProcess.h"

namespace {

constexpr int SmallRows = 300;
constexpr int TalkativeRows = 500;

class SafeBackupServer : public RealServerSuite {
protected:
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        fbtest::CreateDatabase(Small(), SmallRows);
        fbtest::CreateTalkativeDatabase(Talkative(), TalkativeRows);
    }

    static QString Small() { return folder_->File(QStringLiteral("small.fdb")); }
    static QString Talkative() { return folder_->File(QStringLiteral("talkative.fdb")); }

    // Points the service at one database and exactly one backup file, with the test credentials in
    // its parameters; the first test checks that RunSafeBackup leaves this BackupFile list as it
    // was set here.
    static void Configure(TIBBackupService& backup, const QString& database, const QString& file) {
        backup.Params().SetValue(QStringLiteral("user_name"), fbtest::User());
        backup.Params().SetValue(QStringLiteral("password"), fbtest::Password());
        backup.DatabaseName = database;
        backup.BackupFile = QStringList{file};
    }

    // Every test uses this policy, so each backup file is one the test reads through the local
    // suite folder; only permission to replace an existing file varies.
    static SafeBackupPolicy OnThisComputer(bool replace) {
        SafeBackupPolicy policy;
        policy.replaceExisting = replace;
        policy.fileOnThisComputer = true;
        return policy;
    }

    // Reads the whole file so tests can compare bytes before and after a run; a failed open is
    // recorded as a test failure and yields an empty array rather than stopping the test.
    static QByteArray Contents(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }

    // Lists files in the suite folder whose names contain the temporary marker; an empty list
    // means no half-written backup remains, whichever test left it.
    static QStringList Leftovers() {
        return fbtest::FilesLike(folder_->Path(), QStringLiteral(".incompleto-"));
    }

    // Runs the command line in process through RunCli with the shared client; stderr is copied out
    // only when the caller passes somewhere to put it, and the exit code is returned.
    static int Cli(const QStringList& arguments, QString* errors = nullptr) {
        const CliRun run = RunCli(Client(), arguments);
        if (errors != nullptr) {
            *errors = run.err;
        }
        return run.code;
    }

    // Rows of ITEMS in a new database restored from the backup.
    static int RestoredRows(const QString& backup) {
        // The static counter gives every restore a fresh target across all tests, e.g.
        // restored-1.fdb then restored-2.fdb, so no call restores onto a database made by an
        // earlier one.
        static int restores = 0;
        const QString target = folder_->File(QStringLiteral("restored-%1.fdb").arg(++restores));
        EXPECT_EQ(Cli({QStringLiteral("restore"), backup, target}), 0);
        return fbtest::CountRows(target);
    }
};

}  // namespace

TEST_F(SafeBackupServer, CompleteBackupTakesTheFinalNameAndRestores) {
    const QString file = folder_->File(QStringLiteral("complete.gbk"));
    TIBBackupService backup(Client());
    Configure(backup, Small(), file);
    QStringList lines;
    // The callback collects every output line, so the checks below can test how the output ends.
    const SafeBackupResult result =
        RunSafeBackup(backup, OnThisComputer(false), [&](const QString& line) { lines << line; });
    backup.SetActive(false);

    EXPECT_EQ(result.file, file);
    EXPECT_FALSE(result.replaced);
    EXPECT_EQ(result.bytes, QFileInfo(file).size());
    // More than 20 lines shows verbose output was on during the run, while Verbose() below must be
    // false again afterwards.
    ASSERT_GT(lines.size(), 20);
    // The output ends with an empty line, and the line before it must mention closing the file.
    EXPECT_TRUE(lines.last().isEmpty());
    EXPECT_TRUE(lines[lines.size() - 2].contains(QStringLiteral("closing file")));
    // The caller's settings are back.
    EXPECT_EQ(backup.BackupFile, QStringList{file});
    EXPECT_FALSE(backup.Verbose());
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(RestoredRows(file), SmallRows);
}

TEST_F(SafeBackupServer, CommandLineRefusesAnExistingBackupUnlessToldToOverwrite) {
    const QString file = folder_->File(QStringLiteral("existing.gbk"));
    // The talkative database gives the first file contents unlike a small backup, so a later
    // overwrite shows up as changed bytes.
    ASSERT_EQ(Cli({QStringLiteral("backup"), Talkative(), file}), 0);
    const QByteArray before = Contents(file);

    QString errors;
    // Exit code 1, the message naming the file, and the file left untouched: an existing backup is
    // refused without --overwrite.
    EXPECT_EQ(Cli({QStringLiteral("backup"), Small(), file}, &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("Já existe um arquivo com o nome ") + file))
        << errors.toStdString();
    // What to do about it, in the message's own language.
    EXPECT_TRUE(
        errors.contains(QStringLiteral("quorvex-svc: --overwrite o substitui, mantendo-o "
                                       "até que o novo backup esteja completo.")))
        << errors.toStdString();
    EXPECT_EQ(Contents(file), before);

    // With --overwrite the same command succeeds, the bytes change, and the new file restores the
    // small database's rows.
    EXPECT_EQ(Cli({QStringLiteral("backup"), Small(), file, QStringLiteral("--overwrite")}), 0);
    EXPECT_NE(Contents(file), before);
    EXPECT_EQ(RestoredRows(file), SmallRows);
    EXPECT_TRUE(Leftovers().isEmpty());
}

TEST_F(SafeBackupServer, AnInterruptedOverwriteLeavesTheOldBackupAsItWas) {
    const QString file = folder_->File(QStringLiteral("keep.gbk"));
    ASSERT_EQ(Cli({QStringLiteral("backup"), Small(), file}), 0);
    const QByteArray before = Contents(file);

    TIBBackupService backup(Client());
    Configure(backup, Talkative(), file);
    // Set on the first "writing domain" line so the cut happens once and every later line returns
    // at once.
    bool cut = false;
    try {
        RunSafeBackup(backup, OnThisComputer(true), [&](const QString& line) {
            if (cut || !line.contains(QStringLiteral("writing domain"))) {
                return;
            }
            cut = true;
            // The new backup is being written beside the old one, which is still whole.
            EXPECT_EQ(Leftovers().size(), 1);
            EXPECT_EQ(Contents(file), before);
            // What a stop signal does.
            EXPECT_TRUE(Client().ShutdownConnections());
        });
        // Reached only if RunSafeBackup returns normally after the cut; the expected path is the
        // EBackupIncomplete handler.
        ADD_FAILURE() << "a backup cut short was reported complete";
    } catch (const EBackupIncomplete& e) {
        // The message must begin with the server's reason and end by stating that the existing
        // file was not changed.
        EXPECT_TRUE(
            e.Message().startsWith(QStringLiteral("O backup não foi concluído.\r"
                                                  "O servidor informou: ")))
            << e.what();
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("O arquivo ") + file +
                                         QStringLiteral(" não foi alterado.")))
            << e.what();
    }
    // The library refuses new connections after the cut until it is bound anew.
    Client().Release();
    EXPECT_TRUE(cut);
    // After the failed overwrite the old bytes are intact, nothing temporary remains, and the file
    // still restores to SmallRows rows.
    EXPECT_EQ(Contents(file), before);
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(RestoredRows(file), SmallRows);
}

TEST_F(SafeBackupServer, SecondBackupIntoAFileBeingWrittenIsRefused) {
    const QString file = folder_->File(QStringLiteral("shared.gbk"));
    TIBBackupService first(Client());
    Configure(first, Talkative(), file);
    // Guards the nested attempts so they run only once, on the first output line of the first
    // backup, while its file is still being written.
    bool tried = false;
    RunSafeBackup(first, OnThisComputer(false), [&](const QString&) {
        if (tried) {
            return;
        }
        tried = true;
        // Another program...
        QProcess other;
        // A separate process without permission to replace; it must end with exit 1 and a message
        // naming the file as busy.
        fbtest::StartSvc(other, {QStringLiteral("backup"), Small(), file});
        ASSERT_TRUE(other.waitForFinished(60000));
        EXPECT_EQ(other.exitCode(), 1);
        const QString errors = QString::fromUtf8(other.readAllStandardError());
        EXPECT_TRUE(errors.contains(QStringLiteral("Outro backup está gravando o arquivo ") + file))
            << errors.toStdString();
        // ...and this one, even with leave to replace the file, and by another spelling of its
        // path, through a link to its folder.
        const QString link = folder_->File(QStringLiteral("link"));
        // A symbolic link to the suite folder gives a second spelling of the same file's path, so
        // the refusal must hold even when the path text differs.
        ASSERT_TRUE(QFile::link(folder_->Path(), link));
        for (const QString& spelling : {file, link + QStringLiteral("/shared.gbk")}) {
            TIBBackupService second(Client());
            Configure(second, Small(), spelling);
            try {
                // No line callback is given; a normal return means two writers shared the file.
                RunSafeBackup(second, OnThisComputer(true), nullptr);
                ADD_FAILURE() << "two backups wrote one file at once: " << spelling.toStdString();
            } catch (const EBackupRefused& e) {
                // The refusal must be for Busy, not for an existing file, even though replacing is
                // allowed here.
                EXPECT_EQ(e.WhyRefused(), EBackupRefused::Reason::Busy);
            }
        }
        // Removed inside the callback so the link does not stay in the suite folder.
        QFile::remove(link);
    });
    first.SetActive(false);
    EXPECT_TRUE(tried);
    // The first backup still completes with all talkative rows despite the refused attempts made
    // during it.
    EXPECT_EQ(RestoredRows(file), TalkativeRows);
}

TEST_F(SafeBackupServer, StopSignalsEndACommandLineBackupWithNothingLeft) {
    // Each signal gets its own file name, e.g. signal-2.gbk for SIGINT and signal-15.gbk for
    // SIGTERM on Linux.
    for (const int signal : {SIGINT, SIGTERM}) {
        const QString file = folder_->File(QStringLiteral("signal-%1.gbk").arg(signal));
        QProcess svc;
        fbtest::StartSvc(
            svc, {QStringLiteral("--verbose"), QStringLiteral("backup"), Talkative(), file});
        QByteArray seen;
        // Waiting for "writing domain" makes sure the backup has begun writing before the signal
        // arrives.
        ASSERT_TRUE(fbtest::WaitForOutput(svc, QStringLiteral("writing domain"), seen))
            << seen.toStdString() << svc.readAllStandardError().toStdString();
        // Held mid-way: the server waits while nobody reads its output.
        fbtest::Pause(svc);
        // Sent while the process is paused, so the signal is pending when Resume lets it run.
        fbtest::Signal(svc, signal);
        // Started before Resume, so the 5000 ms bound measures how fast the program ends once it
        // can act on the signal.
        QElapsedTimer timer;
        timer.start();
        fbtest::Resume(svc);
        ASSERT_TRUE(svc.waitForFinished(20000));
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_EQ(svc.exitStatus(), QProcess::NormalExit);
        // Exit code follows the shell convention of 128 plus the signal number: 130 for SIGINT (2)
        // and 143 for SIGTERM (15) on Linux.
        EXPECT_EQ(svc.exitCode(), 128 + signal);
        const QString errors = QString::fromUtf8(svc.readAllStandardError());
        for (const QString& part : {QStringLiteral("O backup não foi concluído.\n"),
                                    QStringLiteral("Nenhum arquivo foi gravado com o nome ") + file,
                                    QStringLiteral("quorvex-svc: interrompido pelo sinal ")}) {
            EXPECT_TRUE(errors.contains(part)) << errors.toStdString();
        }
        // Neither the final name nor a temporary file may exist after the stop.
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(SafeBackupServer, PasswordOnTheCommandLineLeavesTheProcessList) {
    const QString file = folder_->File(QStringLiteral("cmdline.gbk"));
    QProcess svc;
    fbtest::StartSvc(
        svc,
        {QStringLiteral("--user"), fbtest::User(), QStringLiteral("--password"), fbtest::Password(),
         QStringLiteral("--verbose"), QStringLiteral("backup"), Talkative(), file},
        false);
    QByteArray seen;
    // The test relies on the password having been removed from the process's arguments by the time
    // the first "gbak:" line appears.
    ASSERT_TRUE(fbtest::WaitForOutput(svc, QStringLiteral("gbak:"), seen));
    fbtest::Pause(svc);
    // On Linux, /proc/<pid>/cmdline shows the arguments as other processes see them; the process
    // is paused so it stays alive while this is read.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(svc.processId()));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    fbtest::Resume(svc);
    // The option name stays visible and the file path stays as given; only the password value must
    // be gone.
    EXPECT_TRUE(shown.contains("--password"));
    EXPECT_FALSE(shown.contains(fbtest::Password().toUtf8()));
    EXPECT_TRUE(shown.contains(file.toUtf8()));
    // The password still served.
    ASSERT_TRUE(svc.waitForFinished(60000));
    EXPECT_EQ(svc.exitCode(), 0) << svc.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(SafeBackupServer, PasswordFromAPrivateFileOrStandardInput) {
    QTemporaryDir secrets;
    const QString secretFile = secrets.filePath(QStringLiteral("password"));
    {
        QFile f(secretFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Only the first line is the password; the second line checks that the rest of the file is
        // ignored.
        f.write(fbtest::Password().toUtf8() + "\nsecond line is not read\n");
        // Owner-only permissions, as a private password file would have.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    // "-" makes the program read the password from standard input instead of from a file.
    for (const QString& source : {secretFile, QStringLiteral("-")}) {
        const QString file =
            folder_->File(QStringLiteral("from-%1.gbk").arg(source == secretFile ? 1 : 2));
        QProcess svc;
        fbtest::StartSvc(
            svc,
            {QStringLiteral("--user"), fbtest::User(), QStringLiteral("--password-file"), source,
             QStringLiteral("backup"), Small(), file},
            false);
        if (source == QLatin1String("-")) {
            // Ends with CRLF, so the carriage return must be stripped along with the newline for
            // the password to work.
            svc.write(fbtest::Password().toUtf8() + "\r\n");
        }
        // Closes standard input in both cases, so any read of it reaches end of input.
        svc.closeWriteChannel();
        ASSERT_TRUE(svc.waitForFinished(60000));
        EXPECT_EQ(svc.exitCode(), 0)
            << source.toStdString() << ": " << svc.readAllStandardError().toStdString();
        EXPECT_TRUE(QFileInfo::exists(file));
    }
}
