/*
 * Checks the argument lists that the backup tool builds for gbak, gfix and isql-fb, then runs the
 * generated shell text through /bin/sh to show that quoting, the rename after a backup and the
 * guarded restore behave as those lists promise. The pure tests compare each builder's QStringList
 * against an expected list written as one '|'-separated literal and cut apart by Split. The shell
 * tests feed ToolScriptText output to /bin/sh and search the merged output for
 * ToolScriptFailureLine and the status messages. GuardedRestoreScript works against a running
 * Firebird server: SetUp calls REQUIRE_FIREBIRD first, and each test builds databases in a server
 * folder, runs the steps, then counts rows to see what was left untouched.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "backup/core/ToolCommands.h"
#include "backup/core/ToolRunner.h"
#include "jobs/SafeRestore.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/HardToRestore.h"

namespace {

// Cuts a '|'-separated literal into a list with one element per field, so a field may hold spaces,
// backslashes, '@' or ':' and still be a single element. An empty text gives a list holding one
// empty string, which is why the validate and sweep cases glue their tail to the head before
// splitting instead of splitting it on its own.
QStringList Split(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char('|'));
}

// Paths and a password that contain spaces, backslashes and a drive letter must each arrive as
// exactly one element, with server and path joined by ':' into a single argument. The ignore flag
// may only append '-ignore' after -garbage_collect -transportable -verify.
TEST(CommandRulesTest, BackupCommandKeepsEveryValueOneArgument) {
    const struct {
        bool ignore;
        QStringList expected;
    } cases[] = {
        {false, Split("/usr/bin/gbak|SRV@VOL:C:\\DADOS\\MEU BANCO.GDB|-user|SYSDBA|-password|"
                      "pa ss|-backup|/home/ana/minhas copias/x.gbk|-garbage_collect|"
                      "-transportable|-verify")},
        {true, Split("/usr/bin/gbak|SRV@VOL:C:\\DADOS\\MEU BANCO.GDB|-user|SYSDBA|-password|"
                     "pa ss|-backup|/home/ana/minhas copias/x.gbk|-garbage_collect|"
                     "-transportable|-verify|-ignore")},
    };
    // Both cases pass the same values, so the only difference the builder may produce is the final
    // element.
    for (const auto& c : cases) {
        EXPECT_EQ(
            BackupCommand(QStringLiteral("SRV@VOL"), QStringLiteral("C:\\DADOS\\MEU BANCO.GDB"),
                          QStringLiteral("SYSDBA"), QStringLiteral("pa ss"),
                          QStringLiteral("/home/ana/minhas copias/x.gbk"), c.ignore),
            c.expected);
    }
}

// Covers four of the sixteen flag combinations: all off, all on, and two mixed. In every case here
// the list is gbak, the backup file and the credentials, then -replace_database or -create, then
// the target. It ends with -page_size 4096 -verbose, and any of -inactive, -no_validity and
// -one_at_a_time that are set come in that order between the target and that ending.
TEST(CommandRulesTest, RestoreCommandOverTheBoxes) {
    const struct {
        // Passed to RestoreCommand in this order; replace does not add to the tail, it picks the
        // keyword that comes before the target.
        bool replace, inactive, noValidity, oneAtATime;
        const char* tail;  // after the target
    } cases[] = {
        {false, false, false, false, "-page_size|4096|-verbose"},
        {true, true, true, true, "-inactive|-no_validity|-one_at_a_time|-page_size|4096|-verbose"},
        {false, false, true, false, "-no_validity|-page_size|4096|-verbose"},
        {true, false, false, true, "-one_at_a_time|-page_size|4096|-verbose"},
    };
    for (const auto& c : cases) {
        QStringList expected = Split("/usr/bin/gbak|C:\\x y.gbk|-user|SYSDBA|-password|pw");
        // replace chooses the keyword, and the target stays one argument even though its path
        // holds a space.
        expected << (c.replace ? QStringLiteral("-replace_database") : QStringLiteral("-create"))
                 << QStringLiteral("SRV@VOL:C:\\NOVO BANCO.GDB") << Split(c.tail);
        EXPECT_EQ(RestoreCommand(QStringLiteral("C:\\x y.gbk"), QStringLiteral("SYSDBA"),
                                 QStringLiteral("pw"), c.replace,
                                 QStringLiteral("SRV@VOL:C:\\NOVO BANCO.GDB"), c.inactive,
                                 c.noValidity, c.oneAtATime),
                  expected);
    }
}

// The server here ends in '@' with no volume, so the expected target is 'SRV@:/dados/base.fdb':
// server and path are joined with ':' and nothing is inserted between them.
TEST(CommandRulesTest, ValidateAndSweepCommandsOverTheBoxes) {
    const struct {
        bool ignore, full, noUpdate;
        const char* tail;
    } cases[] = {
        {false, false, false, ""},
        {true, true, true, "|-ignore|-full|-no_update"},
        {false, true, false, "|-full"},
        {false, false, true, "|-no_update"},
    };
    // head begins with '|' so it can follow the program and switch directly, and each non-empty
    // tail begins with '|' for the same reason. The second case therefore splits into gfix,
    // -validate, the target, -user U -password P, then -ignore -full -no_update; the empty tail
    // leaves the list ending at the password.
    const QString head = QStringLiteral("|SRV@:/dados/base.fdb|-user|U|-password|P");
    for (const auto& c : cases) {
        EXPECT_EQ(
            ValidateCommand(QStringLiteral("SRV@"), QStringLiteral("/dados/base.fdb"),
                            QStringLiteral("U"), QStringLiteral("P"), c.ignore, c.full, c.noUpdate),
            QString(QStringLiteral("/usr/bin/gfix|-validate") + head + QString::fromUtf8(c.tail))
                .split(QLatin1Char('|')));
    }
    // Sweep takes only the ignore flag. Without it, the list matches a bare validate except that
    // the switch is -sweep.
    EXPECT_EQ(SweepCommand(QStringLiteral("SRV@"), QStringLiteral("/dados/base.fdb"),
                           QStringLiteral("U"), QStringLiteral("P"), false),
              QString(QStringLiteral("/usr/bin/gfix|-sweep") + head).split(QLatin1Char('|')));
    EXPECT_EQ(SweepCommand(QStringLiteral("SRV@"), QStringLiteral("/dados/base.fdb"),
                           QStringLiteral("U"), QStringLiteral("P"), true),
              QString(QStringLiteral("/usr/bin/gfix|-sweep") + head + QStringLiteral("|-ignore"))
                  .split(QLatin1Char('|')));
}

// With replace off, GuardedRestoreSteps must return one plain gbak -create step. With replace on
// it must return seven steps: announce and create a scratch database, restore into it, announce
// the proven copy, replace the target, announce the removal, and drop the scratch.
TEST(CommandRulesTest, GuardedRestoreProvesTheBackupAndKeepsTheProofUntilTheReplaceHasPassed) {
    const std::vector<ToolStep> plain =
        GuardedRestoreSteps(QStringLiteral("b.gbk"), QStringLiteral("U"), QStringLiteral("P"),
                            false, QStringLiteral("S@:/d/base.fdb"), true, false, false);
    // Without replace there is no existing database to protect, so no scratch is made; -inactive
    // appears because that argument is true.
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].command, Split("/usr/bin/gbak|b.gbk|-user|U|-password|P|-create|"
                                      "S@:/d/base.fdb|-inactive|-page_size|4096|-verbose"));
    // The isql steps below carry their SQL in input; gbak here carries none.
    EXPECT_FALSE(plain[0].input.has_value());
    // No cleanup step is attached to the plain create.
    EXPECT_TRUE(plain[0].onFailure.empty());

    // A quote in the name reaches the SQL statement doubled. The scratch's name is new on every
    // call, one name throughout a script: its random part is compared as "*".
    std::vector<ToolStep> guarded =
        GuardedRestoreSteps(QStringLiteral("b.gbk"), QStringLiteral("U"), QStringLiteral("P"), true,
                            QStringLiteral("S@:/d/o'base.fdb"), true, false, true);
    // The scratch suffix is '.verificacao-' followed by 32 lowercase hex characters. Matching it
    // lets each occurrence be recorded in names and replaced by '*', so the rest of every string
    // can be compared exactly.
    const QRegularExpression random(QStringLiteral("\\.verificacao-([0-9a-f]{32})"));
    QSet<QString> names;
    // Takes the text by value, records the random part of each match, and returns a copy with
    // every match masked; replace only changes the local copy, so callers assign the result back.
    auto mask = [&](QString text) {
        for (const QRegularExpressionMatch& m : random.globalMatch(text)) {
            names << m.captured(1);
        }
        return text.replace(random, QStringLiteral(".verificacao-*"));
    };
    // Masks commands, inputs and cleanup commands in place. Cleanup inputs are left alone because
    // the test expects them to equal the constant drop statement, which holds no random part.
    for (ToolStep& step : guarded) {
        for (QString& argument : step.command) {
            argument = mask(argument);
        }
        if (step.input) {
            step.input = mask(*step.input);
        }
        for (ToolStep& cleanup : step.onFailure) {
            for (QString& argument : cleanup.command) {
                argument = mask(argument);
            }
        }
    }
    // Every occurrence in all seven steps must carry the same random part, so the create, the
    // restore, the messages and the drops all name one scratch database.
    EXPECT_EQ(names.size(), 1);
    // Two calls with the same base must give different names.
    EXPECT_NE(ScratchDatabaseName(QStringLiteral("x")), ScratchDatabaseName(QStringLiteral("x")));
    // The drop connects to the scratch itself and reads its statement from input. It serves as the
    // cleanup for a failed scratch restore and as the script's last step. The quote in the name
    // stays single here because it is a process argument, not SQL text.
    const QStringList dropScratch =
        Split("/usr/bin/isql-fb|-user|U|-password|P|S@:/d/o'base.fdb.verificacao-*");
    const std::optional<QString> drop = QStringLiteral("DROP DATABASE;\n");
    const struct {
        QStringList command;
        std::optional<QString> input;
        QStringList cleanup;  // the one step run when this one fails, if any
    } expected[] = {
        {Split("printf|%s\\n|Verificando o backup numa cópia em S@:/d/o'base.fdb.verificacao-*. "
               "Se algo já existir nesse nome, nada é tocado e o procedimento para."),
         std::nullopt,
         {}},
        {Split("/usr/bin/isql-fb|-q|-user|U|-password|P"),
         QStringLiteral("CREATE DATABASE 'S@:/d/o''base.fdb.verificacao-*';\n"),
         {}},
        {Split("/usr/bin/gbak|b.gbk|-user|U|-password|P|-replace_database|"
               "S@:/d/o'base.fdb.verificacao-*|-inactive|-one_at_a_time|-page_size|4096|"
               "-verbose"),
         std::nullopt, dropScratch},
        {Split("printf|%s\\n|Backup verificado: a cópia completa está em "
               "S@:/d/o'base.fdb.verificacao-*. Substituindo S@:/d/o'base.fdb; se a substituição "
               "não terminar, use essa cópia."),
         std::nullopt,
         {}},
        {Split("/usr/bin/gbak|b.gbk|-user|U|-password|P|-replace_database|S@:/d/o'base.fdb|"
               "-inactive|-one_at_a_time|-page_size|4096|-verbose"),
         std::nullopt,
         {}},
        {Split("printf|%s\\n|Substituição concluída. Removendo a cópia "
               "S@:/d/o'base.fdb.verificacao-*."),
         std::nullopt,
         {}},
        {dropScratch, drop, {}},
    };
    // Order matters: the scratch is created and restored into before the proven-copy message, and
    // the target is replaced before the scratch is dropped. Only the scratch restore carries a
    // cleanup. The replace step has none, so a failed replace leaves the proven scratch in place.
    ASSERT_EQ(guarded.size(), std::size(expected));
    for (size_t i = 0; i < guarded.size(); ++i) {
        EXPECT_EQ(guarded[i].command, expected[i].command) << "step " << i;
        EXPECT_EQ(guarded[i].input, expected[i].input) << "step " << i;
        if (expected[i].cleanup.isEmpty()) {
            EXPECT_TRUE(guarded[i].onFailure.empty()) << "step " << i;
        } else {
            // Exactly one cleanup is expected, and it must run the drop statement against the
            // scratch.
            ASSERT_EQ(guarded[i].onFailure.size(), 1u) << "step " << i;
            EXPECT_EQ(guarded[i].onFailure[0].command, expected[i].cleanup);
            EXPECT_EQ(guarded[i].onFailure[0].input, drop);
        }
    }
}

// The step after gbak, run by the shell: the finished file takes the final name only where
// nothing has it, and goes when it cannot.
TEST(CommandRulesTest, ABackupTakesItsFinalNameOnlyWhereNothingHasIt) {
    // Each run needs its own folder so that the final name, the temporary and the link target
    // start out absent.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The final name holds a non-ASCII letter, a space and '$x', so the shell step is tried on a
    // name the shell could split or expand.
    const QString final = dir.filePath(QStringLiteral("cópia $x.gbk"));
    // The temporary sits in the same folder as the final name, with a suffix added.
    const QString temporary = final + QStringLiteral(".incompleto-1");
    // elsewhere is never created. It is only the target of the dangling link, so the test can
    // check that nothing was written through that link.
    const QString elsewhere = dir.filePath(QStringLiteral("outro"));
    const struct {
        const char* name;
        std::function<void()> place;  // what is at the final name before the step
        bool renamed;
    } cases[] = {
        {"nothing", [] {}, true},
        {"a file", [&] { WriteFile(final, "anterior"); }, false},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkdir(final)); }, false},
        {"a dangling link", [&] { ASSERT_TRUE(QFile::link(elsewhere, final)); }, false},
    };
    // Only the second of the two steps, the one that runs after gbak, is executed here, so no
    // database or gbak is needed.
    const std::vector<ToolStep> steps =
        BackupSteps(QStringLiteral("SRV@"), QStringLiteral("/d/b.fdb"), QStringLiteral("U"),
                    QStringLiteral("P"), final, temporary, false);
    ASSERT_EQ(steps.size(), 2u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case places its obstacle, then writes a fresh temporary file, because every run
        // removes the temporary whether or not it was renamed.
        c.place();
        WriteFile(temporary, "backup completo");
        QProcess shell;
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.setWorkingDirectory(dir.path());  // where the script's status line writes
        // The single step is wrapped into a script with 't' as its opening text and passed through
        // -c rather than as a file.
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), ToolScriptText(QStringLiteral("t"), {steps[1]})});
        // Closing stdin means anything in the script that reads it sees end of input instead of
        // waiting.
        shell.closeWriteChannel();
        ASSERT_TRUE(shell.waitForFinished(30000));
        const QString output = QString::fromUtf8(shell.readAll());
        // The failure line must appear exactly when the final name was already taken.
        EXPECT_EQ(output.contains(ToolScriptFailureLine()), !c.renamed) << output.toStdString();
        // In every case the temporary is gone: either it was renamed to the final name or it was
        // deleted because the name was taken.
        EXPECT_FALSE(QFileInfo::exists(temporary));
        if (c.renamed) {
            EXPECT_EQ(ReadFile(final), QByteArray("backup completo"));
        } else {
            EXPECT_TRUE(output.contains(
                QStringLiteral(
                    "O backup completo não pôde receber o nome final %1; ele será apagado.")
                    .arg(final)))
                << output.toStdString();
            // The file, folder or link already at the final name keeps what it had. The dangling
            // link must not have been followed to create elsewhere, and the temporary must not
            // have been moved into the folder under its own name.
            EXPECT_NE(ReadFile(final), QByteArray("backup completo"));
            EXPECT_FALSE(QFileInfo::exists(elsewhere));
            EXPECT_FALSE(
                QFileInfo::exists(final + QStringLiteral("/") + QFileInfo(temporary).fileName()));
        }
        // Only one of these applies per case: removeRecursively clears the folder, and
        // QFile::remove deletes the file or the link itself.
        QDir(final).removeRecursively();
        QFile::remove(final);
    }
}

// Values that a shell would otherwise split, expand or run.
const QStringList Awkward = {
    QStringLiteral("a b"),
    QStringLiteral("$HOME"),
    QStringLiteral("x;touch pwned"),
    QStringLiteral("a&b|c"),
    QStringLiteral("it's"),
    QStringLiteral("\"q\""),
    QStringLiteral("`id`$(id)"),
    QStringLiteral("back\\slash"),
    QStringLiteral("*"),
    QStringLiteral("'"),
    QStringLiteral(""),
    QStringLiteral("ção é"),
    QStringLiteral("tab\there"),
    QStringLiteral("line\nbreak"),
    QStringLiteral("!#~"),
};

// Each awkward value, quoted by ShellQuote and printed with printf '%s', must come back unchanged,
// including the empty string, a lone quote, a tab, a newline and non-ASCII text.
TEST(CommandRulesTest, ShellQuotingRoundTripsThroughTheShell) {
    for (const QString& value : Awkward) {
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("printf '%s' ") + ShellQuote(value)});
        ASSERT_TRUE(shell.waitForFinished(10000));
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), value) << value.toStdString();
    }
    // Single quotes are used throughout. An embedded quote closes the quoting, is escaped, and
    // reopens it, so it's becomes 'it'\''s'.
    EXPECT_EQ(ShellQuote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    // ShellCommandLine quotes every word, even words with nothing special in them.
    EXPECT_EQ(ShellCommandLine({QStringLiteral("/usr/bin/gbak"), QStringLiteral("a b")}),
              QStringLiteral("'/usr/bin/gbak' 'a b'"));
}

// DisplayCommand leaves plain words bare; in this list only 'pa ss' needs quotes, while '@', ':',
// '/' and the accented letter pass unquoted.
TEST(CommandRulesTest, DisplayCommandQuotesOnlyWhereNeeded) {
    EXPECT_EQ(DisplayCommand({QStringLiteral("/usr/bin/gbak"), QStringLiteral("SRV@:/d/b.fdb"),
                              QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                              QStringLiteral("-password"), QStringLiteral("pa ss"),
                              QStringLiteral("-backup"), QStringLiteral("/cópias/x.gbk")}),
              QStringLiteral("/usr/bin/gbak SRV@:/d/b.fdb -user SYSDBA -password 'pa ss' -backup "
                             "/cópias/x.gbk"));
    // What the user reads is also what the shell would run.
    QStringList command{QStringLiteral("/usr/bin/printf"), QStringLiteral("%s|")};
    // printf reuses the '%s|' format for each remaining argument, so the expected output is every
    // value followed by '|', with the empty value giving just '|'.
    command << Awkward;
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), DisplayCommand(command)});
    ASSERT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()),
              Awkward.join(QLatin1Char('|')) + QLatin1Char('|'));
}

// The replacing steps run by the shell against the real server, with real gbak and isql.
class GuardedRestoreScript : public ::testing::Test {
protected:
    // Exit status and merged stdout/stderr of one script run.
    struct Run {
        int code;
        QString output;
    };

    // Runs before any database is created, so every test in this fixture depends on the server
    // being available.
    void SetUp() override { REQUIRE_FIREBIRD(); }

    // Writes the script into a fresh temporary folder and runs it as /bin/sh restore.sh with both
    // output channels merged, waiting up to five minutes. EXPECT is used rather than ASSERT
    // because ASSERT can only return from a void function. The folder is removed when dir goes out
    // of scope, after the shell has finished.
    static Run RunSteps(const std::vector<ToolStep>& steps) {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("restore.sh"));
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ToolScriptText(QStringLiteral("Iniciando restauracao"), steps).toUtf8());
        file.close();
        QProcess shell;
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start(QStringLiteral("/bin/sh"), {script});
        shell.closeWriteChannel();
        EXPECT_TRUE(shell.waitForFinished(300000));
        return {shell.exitCode(), QString::fromUtf8(shell.readAll())};
    }

    // A backup of `database` written by gbak, readable by the server.
    QString BackupOf(const QString& database) const {
        // The backup file sits next to the database, with .gbk appended.
        const QString backup = database + QStringLiteral(".gbk");
        // The source is named through localhost:, so gbak reaches it through the server.
        fbtest::Gbak({QStringLiteral("-b"), QStringLiteral("localhost:") + database, backup});
        return backup;
    }

    // The guarded restore as these tests use it: replace on, the other three flags off, and the
    // target named through localhost:.
    std::vector<ToolStep> Replacing(const QString& backup, const QString& target) const {
        return GuardedRestoreSteps(backup, fbtest::User(), fbtest::Password(), true,
                                   QStringLiteral("localhost:") + target, false, false, false);
    }

    // The scratch database the steps claim, as a path on this computer.
    static QString Scratch(const std::vector<ToolStep>& steps) {
        // Picks the step whose input is exactly the CREATE DATABASE statement and undoes the SQL
        // quote doubling, so 'localhost:/f/a''b.verificacao-…' yields /f/a'b.verificacao-…. Steps
        // without input are matched against an empty string and skipped.
        for (const ToolStep& step : steps) {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^CREATE DATABASE 'localhost:(.*)';\n$"))
                    .match(step.input.value_or(QString()));
            if (m.hasMatch()) {
                return m.captured(1).replace(QStringLiteral("''"), QStringLiteral("'"));
            }
        }
        // Marks the test failed and returns an empty path, so any check made on the result fails
        // too.
        ADD_FAILURE() << "no step claims a scratch database";
        return {};
    }

    // Folder the server can read and write; File gives paths inside it.
    fbtest::ServerFolder folder;
};

// gbak restores every record of this backup and then leaves the database offline (the tool
// restores with 4096-byte pages, too small for the index key); it says so with its exit status.
TEST_F(GuardedRestoreScript, ABackupThatWouldLeaveTheDatabaseOfflineNeverReplacesIt) {
    const QString source = folder.File(QStringLiteral("wide.fdb"));
    const QString target = folder.File(QStringLiteral("alvo.fdb"));
    // The target's 3 rows against the source's 20 show afterwards whether the target was replaced.
    fbtest::CreateWideKeyDatabase(source, 20);
    fbtest::CreateDatabase(target, 3);
    const std::vector<ToolStep> steps = Replacing(BackupOf(source), target);
    const Run run = RunSteps(steps);
    EXPECT_NE(run.code, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(ToolScriptFailureLine())) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(QStringLiteral("Backup verificado")));
    EXPECT_FALSE(run.output.contains(QStringLiteral("Pronto.")));
    EXPECT_EQ(fbtest::CountRows(target), 3);
    EXPECT_TRUE(fbtest::Online(target));
    // The failed scratch restore ran its drop cleanup, so no file is left at the scratch name.
    EXPECT_FALSE(QFileInfo::exists(Scratch(steps)));

    // Without Sobrescreve the one step fails the same way, and the script stops there.
    const QString fresh = folder.File(QStringLiteral("novo.fdb"));
    // source + ".gbk" is the backup that BackupOf wrote above; with replace off there is one step,
    // so its failure ends the script.
    const Run create = RunSteps(
        GuardedRestoreSteps(source + QStringLiteral(".gbk"), fbtest::User(), fbtest::Password(),
                            false, QStringLiteral("localhost:") + fresh, false, false, false));
    EXPECT_NE(create.code, 0);
    EXPECT_TRUE(create.output.contains(QStringLiteral("not online")))
        << create.output.toStdString();
    EXPECT_FALSE(create.output.contains(QStringLiteral("Pronto.")));
}

// Whatever is at the scratch name before the claim (had anyone foreseen it): a database, or a link
// to a database elsewhere. The script stops before it and the target, and never drops it.
TEST_F(GuardedRestoreScript, AnythingAtTheScratchNameIsNeitherReplacedNorDropped) {
    const QString source = folder.File(QStringLiteral("origem.fdb"));
    const QString target = folder.File(QStringLiteral("alvo.fdb"));
    const QString elsewhere = folder.File(QStringLiteral("outro.fdb"));
    fbtest::CreateDatabase(source, 10);
    fbtest::CreateDatabase(target, 3);
    fbtest::CreateDatabase(elsewhere, 5);
    const QString backup = BackupOf(source);
    // Once with a real database at the scratch name and once with a symbolic link to another
    // database.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "database");
        // Steps are rebuilt on each pass, so each pass gets a fresh scratch name that is then
        // occupied before the run.
        const std::vector<ToolStep> steps = Replacing(backup, target);
        const QString scratch = Scratch(steps);
        if (link) {
            ASSERT_TRUE(QFile::link(elsewhere, scratch));
        } else {
            fbtest::CreateDatabase(scratch, 7);
        }
        const Run run = RunSteps(steps);
        EXPECT_NE(run.code, 0);
        EXPECT_FALSE(run.output.contains(QStringLiteral("Pronto."))) << run.output.toStdString();
        // The occupant keeps its 7 rows, or, through the link, elsewhere keeps its 5: the create
        // found the name taken, and nothing was dropped.
        EXPECT_EQ(fbtest::CountRows(scratch), link ? 5 : 7);
        EXPECT_EQ(QFileInfo(scratch).isSymLink(), link);
        EXPECT_EQ(fbtest::CountRows(elsewhere), 5);
        EXPECT_EQ(fbtest::CountRows(target), 3);
    }
}

// When the final replace fails (here: someone is still connected to the target), the proven
// scratch stays, whole, where the script said it is.
TEST_F(GuardedRestoreScript, AFailedReplaceLeavesTheProvenCopyWhereTheScriptSaid) {
    const QString source = folder.File(QStringLiteral("origem.fdb"));
    const QString target = folder.File(QStringLiteral("alvo.fdb"));
    fbtest::CreateDatabase(source, 10);
    fbtest::CreateDatabase(target, 3);
    const QString backup = BackupOf(source);

    QProcess user;  // an isql session waiting for input holds its attachment
    user.setProcessChannelMode(QProcess::MergedChannels);
    user.start(QStringLiteral("/usr/bin/isql-fb"),
               {QStringLiteral("-user"), fbtest::User(), QStringLiteral("-password"),
                fbtest::Password(), QStringLiteral("localhost:") + target});
    ASSERT_TRUE(user.waitForStarted());
    // Waiting for the query's output ensures the attachment is open before the steps run, so the
    // final replace meets a connected user.
    user.write("SELECT COUNT(*) FROM ITEMS;\n");
    ASSERT_TRUE(user.waitForReadyRead(30000));

    const std::vector<ToolStep> steps = Replacing(backup, target);
    const Run run = RunSteps(steps);
    // Ending isql's input lets the session close once the run is over.
    user.closeWriteChannel();
    user.waitForFinished(30000);

    EXPECT_NE(run.code, 0) << run.output.toStdString();
    // The message must name the scratch by the same path the create used, so the user can find the
    // copy.
    EXPECT_TRUE(run.output.contains(QStringLiteral("Backup verificado: a cópia completa está em "
                                                   "localhost:") +
                                    Scratch(steps)))
        << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(QStringLiteral("Substituição concluída")));
    // The scratch holds all 10 rows of the source, so it is a complete copy.
    EXPECT_EQ(fbtest::CountRows(Scratch(steps)), 10);
}

}  // namespace
