// The operations' command-line path, taken when the location holds "@": the tool script each
// operation writes, and real runs of it with the server's own gbak and gfix.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "backup/BackupTestHelpers.h"
#include "backup/BackupWindow.h"
#include "backup/DatabaseCopy.h"
#include "backup/WindowTestSupport.h"
#include "backup/core/ToolCommands.h"
#include "backup/core/ToolRunner.h"
#include "platform/FileSystemProbe.h"
#include "platform/FixedPaths.h"
#include "platform/Machine.h"
#include "settings/Database.h"
#include "support/Fakes.h"
#include "support/Firebird.h"

namespace {

// Fixture for the command-line path: each test gets a shown area and a fresh temporary folder for
// the backup file. The backup target sits in that folder under a name with a blank and a non-ASCII
// letter, so every script that names it must quote it as one argument.
class CommandLineTest : public WindowTest {
protected:
    // The area is shown before the folder is checked; the ASSERT stops the test in SetUp if the
    // temporary folder could not be made, so no later step writes into an invalid path.
    void SetUp() override {
        ShowArea(area);
        ASSERT_TRUE(backupDir.isValid());
        backupTarget = backupDir.filePath(QStringLiteral("com espaço.gbk"));
    }
    // Each test closes its window here, so a failed expectation inside a loop cannot leave a
    // window open for the next test.
    void TearDown() override { CloseWindow(); }

    // What the folder of the backup file holds.
    QStringList BackupFolder() const {
        // Hidden and system entries are listed too, so a leftover temporary file counts whatever
        // its attributes; "." and ".." are left out, so an empty folder gives an empty list.
        return QDir(backupDir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // The folder of the backup file; the file is named with a blank.
    QTemporaryDir backupDir;
    // Full path of the backup file inside backupDir, set in SetUp; the file itself is never
    // created by the fixture.
    QString backupTarget;

    // Writes the location, user and password into the database's parameters before the window
    // opens, so the window starts with them; a location holding "@" sends the operations down the
    // command-line path.
    TFBackup* Open(const QString& location, const QString& user, const QString& password) {
        database.Params().SetValue(QStringLiteral("SERVER NAME"), location);
        database.Params().SetValue(QStringLiteral("USER NAME"), user);
        database.Params().SetValue(QStringLiteral("PASSWORD"), password);
        return WindowTest::Open();
    }
};

// ---- The script each operation writes ----

const QString User = QStringLiteral("ANA");
const QString Password = QStringLiteral("se nha$1");  // blanks and "$" stay one argument
// The server part "SRV@X" is what BackupSteps receives as server, and "C:\DADOS\BASE.GDB" as the
// path, so the location splits at the colon after the server name.
const QString Location = QStringLiteral("SRV@X:C:\\DADOS\\BASE.GDB");
// Same server as Location, with a blank in the file name, so the restore target must also stay one
// argument.
const QString Target = QStringLiteral("SRV@X:C:\\DADOS\\NOVA BASE.GDB");
// Typed only into the restore field: the backup a restore reads, with a blank and "ç" in its name.
const QString BackupFile = QStringLiteral("D:\\COPIAS\\com espaço.gbk");

// The script with the random part of its scratch database's name as "*"; the name is the same
// throughout.
QString Masked(QString script) {
    // Captures the 32 lowercase hex digits after ".verificacao-"; group 1 is the random part that
    // differs from run to run.
    const QRegularExpression random(QStringLiteral("\\.verificacao-([0-9a-f]{32})"));
    // Each distinct random part is kept once: a script naming the same scratch database five times
    // adds one entry, two different names add two.
    QSet<QString> names;
    for (const QRegularExpressionMatch& m : random.globalMatch(script)) {
        names << m.captured(1);
    }
    // More than one distinct name fails here, before masking would hide that the script mixed two
    // scratch databases.
    EXPECT_LE(names.size(), 1);
    // Every occurrence is replaced, so the masked script can be compared whole with the expected
    // text built from the "*" names.
    return script.replace(random, QStringLiteral(".verificacao-*"));
}

// Lets "QStringList + Args({...})" append literal switches in one expression.
QStringList Args(std::initializer_list<QString> arguments) {
    return QStringList(arguments);
}

// One row of the script table: a trace name, the object names of the boxes to tick, the button
// slot to call, the title and steps given to ToolScriptText, and the header expected as the first
// status line.
struct ScriptCase {
    const char* name;
    std::vector<const char*> ticked;
    // Called as (Window().*click)(), so a single loop drives backup, restore, validation and sweep
    // alike.
    void (TFBackup::*click)();
    QString title;
    QString header;
    std::vector<ToolStep> steps;  // a backup's temporary file named TemporaryMark
};

// Stands in for the random part of the name of a backup's temporary file.
const QString TemporaryMark = QStringLiteral(".incompleto-XXXXXXXX");

// For every operation, the shell receives a script equal to ToolScriptText of the expected steps,
// the window stays busy while it runs, and nothing is left afterwards.
TEST_F(CommandLineTest, EachOperationRunsItsToolWithTheBoxesAsSwitches) {
    // 2^40 bytes (1 TiB) reported free, so free space gives the backup no reason to ask or stop.
    fakeFiles.freeBytes = int64_t{1} << 40;
    const QString gbak = FixedPaths::Gbak();
    const QString gfix = FixedPaths::Gfix();
    // The password holds a blank and "$", so the expected script shows how it is kept one
    // argument.
    const QStringList credentials{QStringLiteral("-user"), User, QStringLiteral("-password"),
                                  Password};
    // Every restore command ends with these three arguments, whatever boxes are ticked.
    const QStringList pageSize{QStringLiteral("-page_size"), QStringLiteral("4096"),
                               QStringLiteral("-verbose")};
    // In the order the restore cases tick them (DesativaIndices, NaoValida, UmaRelacaoPorVez); a
    // restore with none ticked has none of these switches.
    const QStringList restoreSwitches{QStringLiteral("-inactive"), QStringLiteral("-no_validity"),
                                      QStringLiteral("-one_at_a_time")};
    // gbak writes a temporary file beside the backup file, which then takes the final name.
    const QString temporary = backupTarget + TemporaryMark;
    // The backup command in full: tool, location, credentials, "-backup" into the temporary name,
    // then three fixed switches; "-ignore" is appended after them when IgnoraChecksumBackup is
    // ticked.
    const QStringList backupBase =
        QStringList{gbak, Location} + credentials +
        Args({QStringLiteral("-backup"), temporary, QStringLiteral("-garbage_collect"),
              QStringLiteral("-transportable"), QStringLiteral("-verify")});
    // Builds the expected steps with the same helper the script uses, but first pins the helper's
    // first command against the hand-written list, so a change in BackupSteps cannot pass
    // unnoticed.
    auto backupSteps = [&](bool ignore) {
        std::vector<ToolStep> steps =
            BackupSteps(QStringLiteral("SRV@X"), QStringLiteral("C:\\DADOS\\BASE.GDB"), User,
                        Password, backupTarget, temporary, ignore);
        EXPECT_EQ(steps[0].command,
                  ignore ? backupBase + Args({QStringLiteral("-ignore")}) : backupBase);
        return steps;
    };
    // Validation runs gfix with "-validate" before the location; its boxes add switches after the
    // credentials.
    const QStringList validateBase =
        QStringList{gfix, QStringLiteral("-validate"), Location} + credentials;
    // Shared start of every restore; each case then adds "-create" or "-replace_database" and the
    // target.
    const QStringList restoreHead = QStringList{gbak, BackupFile} + credentials;
    // Replacing: the backup is proven whole in a scratch database beside the target before the
    // real restore, which comes after the proof; the scratch goes once the target is replaced.
    // (the scratch's random name is compared as "*", see Masked)
    const QString scratch = QStringLiteral("SRV@X:C:\\DADOS\\NOVA BASE.GDB.verificacao-*");
    // isql with the same credentials; used to drop the scratch database.
    const QStringList isqlCredentials = QStringList{FixedPaths::Isql()} + credentials;
    // The second field is what isql is fed, "DROP DATABASE;" followed by a newline; this step
    // appears twice in the replacing list, once attached to the scratch restore and once as the
    // last step.
    const ToolStep dropScratch{isqlCredentials + Args({scratch}),
                               QStringLiteral("DROP DATABASE;\n")};
    // printf with the format "%s\n" prints each message as a single argument, so "%" or "\" inside
    // a message is never read as format.
    const QString say = QStringLiteral("printf");
    const QString line = QStringLiteral("%s\\n");
    // Seven steps: announce the check, create the scratch database with isql, restore into it
    // (carrying dropScratch as a third field), announce the proof, restore into the real target,
    // announce completion, drop the scratch. The restore switches appear because this case ticks
    // all three boxes.
    const std::vector<ToolStep> replacing{
        {{say, line,
          QStringLiteral("Verificando o backup numa cópia em SRV@X:C:\\DADOS\\NOVA "
                         "BASE.GDB.verificacao-*. Se algo já existir nesse nome, nada é tocado e "
                         "o procedimento para.")},
         std::nullopt},
        {QStringList{FixedPaths::Isql(), QStringLiteral("-q")} + credentials,
         QStringLiteral("CREATE DATABASE 'SRV@X:C:\\DADOS\\NOVA BASE.GDB.verificacao-*';\n")},
        {restoreHead + Args({QStringLiteral("-replace_database"), scratch}) + restoreSwitches +
             pageSize,
         std::nullopt,
         {dropScratch}},
        {{say, line,
          QStringLiteral("Backup verificado: a cópia completa está em SRV@X:C:\\DADOS\\NOVA "
                         "BASE.GDB.verificacao-*. Substituindo SRV@X:C:\\DADOS\\NOVA BASE.GDB; "
                         "se a substituição não terminar, use essa cópia.")},
         std::nullopt},
        {restoreHead + Args({QStringLiteral("-replace_database"), Target}) + restoreSwitches +
             pageSize,
         std::nullopt},
        {{say, line,
          QStringLiteral("Substituição concluída. Removendo a cópia SRV@X:C:\\DADOS\\NOVA "
                         "BASE.GDB.verificacao-*.")},
         std::nullopt},
        dropScratch,
    };

    // Eight cases. Restore uses "-create" unless Sobrescreve is ticked, which selects the
    // seven-step replacing script. The titles are written without accents and the headers with
    // them.
    const ScriptCase cases[] = {
        {"backup",
         {},
         &TFBackup::BtBackupClick,
         QStringLiteral("Iniciando Backup"),
         QStringLiteral("Iniciando backup..."),
         backupSteps(false)},
        {"backup ignoring checksums",
         {"IgnoraChecksumBackup"},
         &TFBackup::BtBackupClick,
         QStringLiteral("Iniciando Backup"),
         QStringLiteral("Iniciando backup..."),
         backupSteps(true)},
        {"restore",
         {},
         &TFBackup::BtRestoreClick,
         QStringLiteral("Iniciando restauracao"),
         QStringLiteral("Iniciando restauração..."),
         {{restoreHead + Args({QStringLiteral("-create"), Target}) + pageSize, std::nullopt}}},
        {"restore with every option but replace",
         {"DesativaIndices", "NaoValida", "UmaRelacaoPorVez"},
         &TFBackup::BtRestoreClick,
         QStringLiteral("Iniciando restauracao"),
         QStringLiteral("Iniciando restauração..."),
         {{restoreHead + Args({QStringLiteral("-create"), Target}) + restoreSwitches + pageSize,
           std::nullopt}}},
        {"restore replacing",
         {"Sobrescreve", "DesativaIndices", "NaoValida", "UmaRelacaoPorVez"},
         &TFBackup::BtRestoreClick,
         QStringLiteral("Iniciando restauracao"),
         QStringLiteral("Iniciando restauração..."),
         replacing},
        {"validation",
         {},
         &TFBackup::BtVerifyClick,
         QStringLiteral("Iniciando validacao"),
         QStringLiteral("Iniciando verificação..."),
         {{validateBase, std::nullopt}}},
        {"validation with every box",
         {"IgnoraCheckSum", "ValidacaoCompleta", "ApenasVerificar"},
         &TFBackup::BtVerifyClick,
         QStringLiteral("Iniciando validacao"),
         QStringLiteral("Iniciando verificação..."),
         {{validateBase + Args({QStringLiteral("-ignore"), QStringLiteral("-full"),
                                QStringLiteral("-no_update")}),
           std::nullopt}}},
        {"sweep ignoring checksums",
         {"IgnoraCheckSum"},
         &TFBackup::BtSweepClick,
         QStringLiteral("Iniciando compactacao"),
         QStringLiteral("Iniciando compactação..."),
         {{QStringList{gfix, QStringLiteral("-sweep"), Location} + credentials +
               Args({QStringLiteral("-ignore")}),
           std::nullopt}}},
    };
    // Each case starts clean: no messages, a new process fake, no recorded drive queries, and a
    // freshly opened window that is closed at the end.
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.Clear();
        // Assigning a new FakeProcessRunner drops the previous case's calls and onRun handler.
        processes = FakeProcessRunner();
        fakeFiles.sameFileSystemQueries.clear();
        Open(Location, User, Password);
        for (const char* box : c.ticked) {
            Tick(box);
        }
        // All three fields are typed in every case, so each operation must pick its own field and
        // ignore the other two.
        Type("ArquivoBackup", backupTarget);
        Type("ArquivoRestaura", BackupFile);
        Type("BancodeDados", Target);
        QString script;
        bool groupsEnabled = false;
        bool busy = false;
        // Stands in for the terminal. It records what the window looked like at the moment the
        // script would run, then reports the run as succeeded.
        processes.onRun = [&](const QString& program, const QStringList& arguments) {
            EXPECT_EQ(program, FixedPaths::Shell());
            // The script's path is the shell's first argument; it is read while the file still
            // exists, since the window deletes it afterwards.
            script = QString::fromUtf8(ReadFile(arguments.value(0)));
            // A backup's temporary file is there already, empty, made by this run.
            const QStringList made = BackupFolder();
            // Only a backup creates a file beforehand; for the other operations the folder is
            // still empty here.
            if (!made.isEmpty()) {
                EXPECT_EQ(made.size(), 1) << made.join(QLatin1Char(',')).toStdString();
                const QString name = backupDir.filePath(made.value(0));
                EXPECT_TRUE(name.startsWith(backupTarget + QStringLiteral(".incompleto-")));
                // TemporaryMark has eight characters after ".incompleto-", so the real name must
                // have exactly the same length.
                EXPECT_EQ(name.size(), (backupTarget + TemporaryMark).size());
                const QFileInfo file(name);
                EXPECT_TRUE(file.isFile() && !file.isSymLink() && file.size() == 0);
                // The random name is replaced with the mark before comparing, so the expected
                // script can name the temporary file the same way every run.
                script.replace(name, backupTarget + TemporaryMark);
            }
            // Read during the run: the groups are still enabled and the window is busy while the
            // terminal is open.
            groupsEnabled = Control<QGroupBox>("GbBackup")->isEnabled();
            busy = Window().EmProcessamento();
            // Returning true is not enough for success; a run also has to be marked as succeeded
            // through this helper, otherwise the window reports a failure, as
            // AToolThatDidNotSucceedIsAFailure shows.
            MarkScriptSucceeded(arguments);
            return true;
        };
        messages.Answer(IDYES);  // the backup's question; the others' confirmation
        (Window().*c.click)();

        // The masked script must match the expected text exactly, title and all steps included.
        EXPECT_EQ(Masked(script), ToolScriptText(c.title, c.steps));
        EXPECT_TRUE(groupsEnabled);
        EXPECT_TRUE(busy);
        EXPECT_FALSE(Window().EmProcessamento());
        // Header, an empty line and "Pronto.", with no progress line, because the terminal shows
        // the tool's output.
        EXPECT_EQ(Lines(Window().Status()),
                  (QStringList{c.header, QString(), QStringLiteral("Pronto.")}));
        // The tool runs with the boxes as switches, not the services: no drive check either.
        EXPECT_TRUE(fakeFiles.sameFileSystemQueries.empty());
        // The run's folder, holding the password, is gone; so is a temporary file the script
        // did not rename.
        EXPECT_TRUE(QDir(productDir.path()).isEmpty());
        // After a successful run the temporary backup file is gone from the folder, either renamed
        // by the script or removed by the window.
        EXPECT_TRUE(BackupFolder().isEmpty());
        CloseWindow();
    }
}

// What the user was told, leaving out the question the operation asked first.
std::vector<ShownMessage> Told(const FakeMessageService& messages) {
    std::vector<ShownMessage> told;
    for (const ShownMessage& m : messages.Messages()) {
        // A message is kept only if it is neither a Box nor a Confirmation; either one is enough
        // to drop it.
        if (m.kind != ShownMessage::Kind::Box && m.type != MsgDlgType::Confirmation) {
            told.push_back(m);
        }
    }
    return told;
}

// A terminal that cannot start is a failed operation, told once: the warning names the command
// line of the tool the operation asked for, not a step that guards it or names its file.
TEST_F(CommandLineTest, ATerminalThatCannotStartIsToldOnceNamingTheTool) {
    // 1 TiB free, so the backup goes as far as starting the terminal.
    fakeFiles.freeBytes = int64_t{1} << 40;
    const QStringList credentials{QStringLiteral("-user"), User, QStringLiteral("-password"),
                                  Password};
    // The expected command for each case is the tool run the user asked for. For the backup it
    // writes straight to backupTarget, not the temporary name. For the replacing restore it
    // restores straight into Target, with no scratch steps and no restore switches, since only
    // Sobrescreve is ticked.
    const struct {
        const char* name;
        void (TFBackup::*click)();
        QStringList command;
        QStringList lines;
    } cases[] = {
        {"sweep",
         &TFBackup::BtSweepClick,
         QStringList{FixedPaths::Gfix(), QStringLiteral("-sweep"), Location} + credentials,
         {QStringLiteral("Iniciando compactação..."), QString()}},
        {"backup",
         &TFBackup::BtBackupClick,
         QStringList{FixedPaths::Gbak(), Location} + credentials +
             Args({QStringLiteral("-backup"), backupTarget, QStringLiteral("-garbage_collect"),
                   QStringLiteral("-transportable"), QStringLiteral("-verify")}),
         {QStringLiteral("Iniciando backup..."), QString(), QStringLiteral("Error.")}},
        {"replacing restore",
         &TFBackup::BtRestoreClick,
         QStringList{FixedPaths::Gbak(), BackupFile} + credentials +
             Args({QStringLiteral("-replace_database"), Target, QStringLiteral("-page_size"),
                   QStringLiteral("4096"), QStringLiteral("-verbose")}),
         {QStringLiteral("Iniciando restauração..."), QString()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(Location, User, Password);
        Type("ArquivoBackup", backupTarget);
        Type("ArquivoRestaura", BackupFile);
        Type("BancodeDados", Target);
        // Ticked in every case; only the restore reads it, and it turns the restore into a
        // replace.
        Tick("Sobrescreve");
        messages.Clear();
        messages.Answer(IDYES);
        // The fake process runner reports that the shell could not be started.
        processes.Result(false);
        (Window().*c.click)();
        const std::vector<ShownMessage> told = Told(messages);
        // Exactly one message after the question; a second report of the same failure would fail
        // here and show all the texts.
        ASSERT_EQ(told.size(), 1u) << messages.Texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(told[0].kind, ShownMessage::Kind::Dialog);
        EXPECT_EQ(told[0].type, MsgDlgType::Warning);
        // The warning names the command through DisplayCommand, followed by the two fixed lines
        // separated by "\r".
        EXPECT_EQ(told[0].text, QStringLiteral("Não foi possível executar ") +
                                    DisplayCommand(c.command) +
                                    QStringLiteral("\rVerifique se o mesmo está instalado no\r"
                                                   "diretório do interBase"));
        // Only the backup's status ends with "Error."; the sweep and the restore stop after the
        // header and its empty line.
        EXPECT_EQ(Lines(Window().Status()), c.lines);
        EXPECT_FALSE(Window().EmProcessamento());
        // Also for the backup, the temporary file made before the terminal is removed when the
        // terminal cannot start.
        EXPECT_TRUE(BackupFolder().isEmpty());
        CloseWindow();
    }
}

// A script that stopped at a failed step, or a terminal closed in the middle of it, is a failed
// operation: the window says so and never writes "Pronto.", and a backup leaves nothing behind.
TEST_F(CommandLineTest, AToolThatDidNotSucceedIsAFailure) {
    fakeFiles.freeBytes = int64_t{1} << 40;
    // The message shown when the script ran but was not marked as succeeded.
    const QString failure = QStringLiteral(
        "A ferramenta do servidor não concluiu a operação. Veja as mensagens na janela do "
        "terminal.");
    Open(Location, User, Password);

    // The shell "runs" but never marks success, as when a step failed or the terminal was closed.
    processes.onRun = [](const QString&, const QStringList&) { return true; };
    Window().BtSweepClick();
    // The sweep asks no question, so this single message is the failure itself, shown as an
    // exception.
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().kind, ShownMessage::Kind::Exception);
    EXPECT_EQ(messages.Last().text, failure);
    EXPECT_FALSE(Lines(Window().Status()).contains(QStringLiteral("Pronto.")));
    EXPECT_FALSE(Window().EmProcessamento());

    // gbak had written part of the backup when the terminal was closed.
    messages.Clear();
    // Writes 4096 bytes into every file the backup made, so the leftover is a partly written file,
    // not an empty one.
    processes.onRun = [this](const QString&, const QStringList&) {
        for (const QString& name : BackupFolder()) {
            WriteFile(backupDir.filePath(name), QByteArray(4096, 'g'));
        }
        return true;
    };
    Type("ArquivoBackup", backupTarget);
    messages.Answer(IDYES);
    Window().BtBackupClick();
    // The backup wraps the same failure text in its own prefix and a CR.
    EXPECT_EQ(messages.Last().text,
              QStringLiteral("Erro ao fazer o backup: ") + QChar(13) + failure);
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Error."));
    EXPECT_FALSE(Window().EmProcessamento());
    // The partly written temporary file is removed too.
    EXPECT_TRUE(BackupFolder().isEmpty()) << BackupFolder().join(QLatin1Char(',')).toStdString();
}

// Neither the script nor the file gbak writes first can be made: an error of the backup, and no
// terminal starts.
TEST_F(CommandLineTest, WhatTheBackupCannotCreateIsABackupError) {
    fakeFiles.freeBytes = int64_t{1} << 40;
    // A file inside a folder that does not exist, so the backup's temporary file cannot be
    // created.
    const QString missing = backupDir.filePath(QStringLiteral("não existe/x.gbk"));
    // In the first case the folder for the script is removed; in the second the backup's own
    // folder is missing. The second reason stops at ".incompleto-" because the rest of the name is
    // random.
    const struct {
        const char* name;
        QString backupFile;
        bool productFolder;
        QString reason;
    } cases[] = {
        {"no folder for the script", backupTarget, false,
         QStringLiteral("Não foi possível criar o arquivo de lote temporário em \"") +
             productDir.path() + QStringLiteral("\": arquivo ou pasta inexistente.")},
        {"no folder for the backup", missing, true,
         QStringLiteral("Não foi possível criar o arquivo temporário do backup \"") + missing +
             QStringLiteral(".incompleto-")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(Location, User, Password);
        // Removing the product folder after Open means the window opened normally, and only
        // writing the script fails.
        if (!c.productFolder) {
            ASSERT_TRUE(productDir.remove());
        }
        Type("ArquivoBackup", c.backupFile);
        messages.Clear();
        messages.Answer(IDYES);
        Window().BtBackupClick();
        // The question and the error, nothing else.
        ASSERT_EQ(messages.Messages().size(), 2u);
        EXPECT_TRUE(messages.Last().text.startsWith(QStringLiteral("Erro ao fazer o backup: ") +
                                                    QChar(13) + c.reason))
            << messages.Last().text.toStdString();
        EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Error."));
        // Neither failure starts a process: the error comes before the shell.
        EXPECT_TRUE(processes.Calls().empty());
        EXPECT_FALSE(Window().EmProcessamento());
        EXPECT_TRUE(BackupFolder().isEmpty());
        CloseWindow();
    }
    // The last message comes from the second case, whose end could not be checked with startsWith
    // because of the random part in between.
    const QString last = messages.Last().text;
    EXPECT_TRUE(last.endsWith(QStringLiteral(": arquivo ou pasta inexistente.")))
        << last.toStdString();
}

// ---- Real runs through the shell ----

class CommandLineServerTest : public CommandLineTest {
protected:
    // Rows in every database these server tests create.
    static constexpr int Rows = 300;

    // Runs the operations for real. The scratch and product folders come from the base fixture,
    // the server folder is made here, and file checks go to the real file system.
    void SetUp() override {
        REQUIRE_FIREBIRD();
        CommandLineTest::SetUp();
        folder = std::make_unique<fbtest::ServerFolder>();
        files = &posixFiles;
        // Unattended: the script's pause reads the end of /dev/null.
        processes.onRun = [this](const QString& program, const QStringList& arguments) {
            // The output is merged and stdin is the null device, so any read the script does
            // returns at once.
            QProcess shell;
            shell.setProcessChannelMode(QProcess::MergedChannels);
            shell.setStandardInputFile(QProcess::nullDevice());
            shell.start(program, arguments);
            // Waits up to 600000 ms (ten minutes); if the shell has not finished by then, the run
            // returns false.
            if (!shell.waitForFinished(600000)) {
                return false;
            }
            // Appended, not replaced, so one test's runs accumulate until a test clears it.
            output += QString::fromUtf8(shell.readAll());
            // Only a crash counts as a failed run here; the script's own result is read from its
            // output by ExpectScriptSucceeded.
            return shell.exitStatus() == QProcess::NormalExit;
        };
    }

    // Firebird on Linux reaches no server name that holds "@", so the components get a location
    // whose "@" lies in the path: "localhost:<folder>/base@1" with an empty database name makes
    // the tools open "<folder>/base@1:" on the local server, a file the test creates.
    void PointComponentsAt(const QString& database) {
        // chopped(1) drops the trailing ":". For example, "<folder>/base@1:" gives
        // "localhost:<folder>/base@1".
        const QString server = QStringLiteral("localhost:") + database.chopped(1);
        // Backup and validation get the same server name; validation also serves the sweep.
        for (TIBCustomService* service :
             {static_cast<TIBCustomService*>(&Window().IBBackup()),
              static_cast<TIBCustomService*>(&Window().IBValidation())}) {
            service->SetServerName(server);
        }
        // With both database names empty, the tools open "<server>:" as described above, which is
        // the file the test created.
        Window().IBBackup().DatabaseName.clear();
        Window().IBValidation().DatabaseName.clear();
    }

    // The script's success line is in the output and its failure line is not; the output is
    // printed when either check fails.
    void ExpectScriptSucceeded() {
        EXPECT_TRUE(output.contains(QStringLiteral("Pronto."))) << output.toStdString();
        EXPECT_FALSE(output.contains(ToolScriptFailureLine())) << output.toStdString();
    }

    std::unique_ptr<fbtest::ServerFolder> folder;
    // Everything the shell printed since the last clear.
    QString output;
};

// One database is taken through backup, validation and sweep by the real tools; the backup is then
// restored to prove it is whole.
TEST_F(CommandLineServerTest, BackupValidationAndSweepRunTheRealTools) {
    // The trailing ":" is part of the file name, matching what the tools open (see
    // PointComponentsAt).
    const QString base = folder->File(QStringLiteral("base@1:"));
    fbtest::CreateDatabase(base, Rows);
    Open(base, fbtest::User(), fbtest::Password());
    PointComponentsAt(base);

    // A blank in the backup's name, so the real shell has to keep it one argument.
    const QString backup = folder->File(QStringLiteral("linha de comando.gbk"));
    Type("ArquivoBackup", backup);
    messages.Answer(IDYES);
    Window().BtBackupClick();
    ExpectScriptSucceeded();
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Pronto."));
    // The backup exists under the typed name, and no "*incompleto*" file is left beside it.
    ASSERT_TRUE(QFileInfo::exists(backup));
    // gbak wrote a temporary file, which took the final name.
    EXPECT_EQ(QDir(folder->Path()).entryList({QStringLiteral("*incompleto*")}, QDir::AllEntries),
              QStringList());
    // Lets the test process and the server share the file before restoring it.
    fbtest::ShareWithTests(backup);

    output.clear();
    // Validation with two switches, run by the real gfix.
    Tick("IgnoraCheckSum");
    Tick("ValidacaoCompleta");
    Window().BtVerifyClick();
    ExpectScriptSucceeded();
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Pronto."));

    output.clear();
    Window().BtSweepClick();
    ExpectScriptSucceeded();
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Pronto."));
    // The sweep left every row in place.
    EXPECT_EQ(fbtest::CountRows(base), Rows);
    // One shell run per operation so far: backup, validation and sweep.
    EXPECT_EQ(processes.Calls().size(), 3u);

    // What the tool wrote is a whole backup of the database.
    output.clear();
    // The restore target holds "@" and is reached through "localhost:".
    const QString restored = folder->File(QStringLiteral("de@volta.fdb"));
    Type("ArquivoRestaura", backup);
    Type("BancodeDados", QStringLiteral("localhost:") + restored);
    Window().BtRestoreClick();
    ExpectScriptSucceeded();
    EXPECT_EQ(fbtest::CountRows(restored), Rows);
    EXPECT_EQ(Lines(Window().Status()), (QStringList{QStringLiteral("Iniciando restauração..."),
                                                     QString(), QStringLiteral("Pronto.")}));
}

// gbak fails (there is no such database): nothing is left under the backup's name or beside it.
TEST_F(CommandLineServerTest, AFailedBackupThroughTheToolLeavesNoFile) {
    // A location under a name that was never created, so gbak fails.
    const QString base = folder->File(QStringLiteral("nao existe@1:"));
    Open(base, fbtest::User(), fbtest::Password());
    PointComponentsAt(base);
    Type("ArquivoBackup", folder->File(QStringLiteral("falhou.gbk")));
    messages.Answer(IDYES);
    Window().BtBackupClick();
    // The script's failure line is in the output, and the window ends with "Error.".
    EXPECT_TRUE(output.contains(ToolScriptFailureLine())) << output.toStdString();
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Error."));
    // Hidden entries are listed too; the folder is empty, so neither the backup nor its temporary
    // file remains.
    EXPECT_EQ(
        QDir(folder->Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

// A replacing restore through the tool: a half backup must leave the target as it was, while a
// whole one replaces it.
TEST_F(CommandLineServerTest, ReplacingThroughTheToolKeepsTheDatabaseUnlessTheBackupIsWhole) {
    constexpr int TargetRows = 25;
    const QString source = folder->File(QStringLiteral("origem.fdb"));
    fbtest::CreateDatabase(source, Rows);
    const QString full = folder->File(QStringLiteral("inteiro.gbk"));
    // A real gbak backup of the source, used whole in one case and cut in half in the other.
    ASSERT_NO_FATAL_FAILURE(
        fbtest::Gbak({QStringLiteral("-b"), QStringLiteral("localhost:") + source, full}));
    const QString half = HalfOf(full, folder->File(QStringLiteral("metade.gbk")));
    const struct {
        QString backup;
        int rows;
        // The half backup comes first; its target must keep its 25 rows, while the whole one
        // brings 300.
        bool proven;
    } cases[] = {{half, TargetRows, false}, {full, Rows, true}};
    Open(source, fbtest::User(), fbtest::Password());
    Tick("Sobrescreve");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proven ? "whole backup" : "backup cut in half");
        output.clear();
        // Each case has its own target, created fresh with 25 rows, so a failed replace can be
        // told apart by its row count.
        const QString target =
            folder->File(c.proven ? QStringLiteral("troca@1.fdb") : QStringLiteral("mantem@1.fdb"));
        fbtest::CreateDatabase(target, TargetRows);
        Type("ArquivoRestaura", c.backup);
        Type("BancodeDados", QStringLiteral("localhost:") + target);
        messages.Clear();
        Window().BtRestoreClick();
        // 25 rows mean the target was kept; 300 mean it was replaced from the whole backup.
        EXPECT_EQ(fbtest::CountRows(target), c.rows);
        EXPECT_EQ(output.contains(ToolScriptFailureLine()), !c.proven) << output.toStdString();
        // A replace the script refused is a failed restore in the window too.
        EXPECT_EQ(Lines(Window().Status()).last() == QStringLiteral("Pronto."), c.proven);
        // The refusal shows as an exception only in the half-backup case.
        const bool failureShown = std::any_of(
            messages.Messages().begin(), messages.Messages().end(),
            [](const ShownMessage& m) { return m.kind == ShownMessage::Kind::Exception; });
        EXPECT_EQ(failureShown, !c.proven) << messages.Texts().join(QLatin1Char('|')).toStdString();
    }
    // No scratch database is left in either case, system files included.
    EXPECT_TRUE(QDir(folder->Path())
                    .entryList({QStringLiteral("*.verificacao-*")}, QDir::Files | QDir::System)
                    .isEmpty());
}

}  // namespace
