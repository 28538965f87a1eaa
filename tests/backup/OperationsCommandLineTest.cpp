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

class CommandLineTest : public WindowTest {
protected:
    void SetUp() override { ShowArea(area); }
    void TearDown() override { CloseWindow(); }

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
const QString Location = QStringLiteral("SRV@X:C:\\DADOS\\BASE.GDB");
const QString Target = QStringLiteral("SRV@X:C:\\DADOS\\NOVA BASE.GDB");
const QString BackupFile = QStringLiteral("D:\\COPIAS\\com espaço.gbk");

// The script with the random part of its scratch database's name as "*"; the name is the same
// throughout.
QString Masked(QString script) {
    const QRegularExpression random(QStringLiteral("\\.verificacao-([0-9a-f]{32})"));
    QSet<QString> names;
    for (const QRegularExpressionMatch& m : random.globalMatch(script)) {
        names << m.captured(1);
    }
    EXPECT_LE(names.size(), 1);
    return script.replace(random, QStringLiteral(".verificacao-*"));
}

QStringList Args(std::initializer_list<QString> arguments) {
    return QStringList(arguments);
}

struct ScriptCase {
    const char* name;
    std::vector<const char*> ticked;
    void (TFBackup::*click)();
    QString title;
    QString header;
    std::vector<ToolStep> steps;
};

TEST_F(CommandLineTest, EachOperationRunsItsToolWithTheBoxesAsSwitches) {
    fakeFiles.freeBytes = int64_t{1} << 40;
    const QString gbak = FixedPaths::Gbak();
    const QString gfix = FixedPaths::Gfix();
    const QStringList credentials{QStringLiteral("-user"), User, QStringLiteral("-password"),
                                  Password};
    const QStringList pageSize{QStringLiteral("-page_size"), QStringLiteral("4096"),
                               QStringLiteral("-verbose")};
    const QStringList restoreSwitches{QStringLiteral("-inactive"), QStringLiteral("-no_validity"),
                                      QStringLiteral("-one_at_a_time")};
    const QStringList backupBase =
        QStringList{gbak, Location} + credentials +
        Args({QStringLiteral("-backup"), BackupFile, QStringLiteral("-garbage_collect"),
              QStringLiteral("-transportable"), QStringLiteral("-verify")});
    const QStringList validateBase =
        QStringList{gfix, QStringLiteral("-validate"), Location} + credentials;
    const QStringList restoreHead = QStringList{gbak, BackupFile} + credentials;
    // Replacing: the backup is proven whole in a scratch database beside the target before the
    // real restore, which comes after the proof; the scratch goes once the target is replaced.
    // (the scratch's random name is compared as "*", see Masked)
    const QString scratch = QStringLiteral("SRV@X:C:\\DADOS\\NOVA BASE.GDB.verificacao-*");
    const QStringList isqlCredentials = QStringList{FixedPaths::Isql()} + credentials;
    const ToolStep dropScratch{isqlCredentials + Args({scratch}),
                               QStringLiteral("DROP DATABASE;\n")};
    const QString say = QStringLiteral("printf");
    const QString line = QStringLiteral("%s\\n");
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

    const ScriptCase cases[] = {
        {"backup",
         {},
         &TFBackup::BtBackupClick,
         QStringLiteral("Iniciando Backup"),
         QStringLiteral("Iniciando backup..."),
         {{backupBase, std::nullopt}}},
        {"backup ignoring checksums",
         {"IgnoraChecksumBackup"},
         &TFBackup::BtBackupClick,
         QStringLiteral("Iniciando Backup"),
         QStringLiteral("Iniciando backup..."),
         {{backupBase + Args({QStringLiteral("-ignore")}), std::nullopt}}},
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
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.Clear();
        processes = FakeProcessRunner();
        fakeFiles.sameFileSystemQueries.clear();
        Open(Location, User, Password);
        for (const char* box : c.ticked) {
            Tick(box);
        }
        Type("ArquivoBackup", BackupFile);
        Type("ArquivoRestaura", BackupFile);
        Type("BancodeDados", Target);
        QString script;
        bool groupsEnabled = false;
        bool busy = false;
        processes.onRun = [&](const QString& program, const QStringList& arguments) {
            EXPECT_EQ(program, FixedPaths::Shell());
            script = QString::fromUtf8(ReadFile(arguments.value(0)));
            groupsEnabled = Control<QGroupBox>("GbBackup")->isEnabled();
            busy = Window().EmProcessamento();
            MarkScriptSucceeded(arguments);
            return true;
        };
        messages.Answer(IDYES);  // the backup's question; the others' confirmation
        (Window().*c.click)();

        EXPECT_EQ(Masked(script), ToolScriptText(c.title, c.steps));
        EXPECT_TRUE(groupsEnabled);
        EXPECT_TRUE(busy);
        EXPECT_FALSE(Window().EmProcessamento());
        EXPECT_EQ(Lines(Window().Status()),
                  (QStringList{c.header, QString(), QStringLiteral("Pronto.")}));
        // The tool runs with the boxes as switches, not the services: no drive check either.
        EXPECT_TRUE(fakeFiles.sameFileSystemQueries.empty());
        // The run's folder, holding the password, is gone.
        EXPECT_TRUE(QDir(productDir.path()).isEmpty());
        CloseWindow();
    }
}

// A terminal that cannot start, or a script that stopped at a failed step, is a failed operation:
// the window says so and never writes "Pronto.".
TEST_F(CommandLineTest, AToolThatDidNotSucceedIsAFailure) {
    fakeFiles.freeBytes = int64_t{1} << 40;
    const QString failure = QStringLiteral(
        "A ferramenta do servidor não concluiu a operação. Veja as mensagens na janela do "
        "terminal.");
    Open(Location, User, Password);

    processes.Result(false);
    Window().BtSweepClick();
    ASSERT_EQ(messages.Messages().size(), 2u)
        << messages.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(
        messages.Messages()[0].text.startsWith(QStringLiteral("Não foi possível executar ")));
    EXPECT_EQ(messages.Last().kind, ShownMessage::Kind::Exception);
    EXPECT_EQ(messages.Last().text, failure);
    EXPECT_FALSE(Lines(Window().Status()).contains(QStringLiteral("Pronto.")));
    EXPECT_FALSE(Window().EmProcessamento());

    // The script ran but one of its steps failed: it leaves no word of success.
    messages.Clear();
    processes.onRun = [](const QString&, const QStringList&) { return true; };
    Type("ArquivoBackup", BackupFile);
    messages.Answer(IDYES);
    Window().BtBackupClick();
    EXPECT_EQ(messages.Last().text,
              QStringLiteral("Erro ao fazer o backup: ") + QChar(13) + failure);
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Error."));
    EXPECT_FALSE(Window().EmProcessamento());
}

TEST_F(CommandLineTest, AScriptThatCannotBeWrittenIsABackupError) {
    fakeFiles.freeBytes = int64_t{1} << 40;
    Open(Location, User, Password);
    ASSERT_TRUE(productDir.remove());
    Type("ArquivoBackup", BackupFile);
    messages.Answer(IDYES);
    Window().BtBackupClick();
    ASSERT_EQ(messages.Messages().size(), 2u);
    EXPECT_TRUE(messages.Last().text.startsWith(QStringLiteral("Erro ao fazer o backup: ") +
                                                QChar(13) +
                                                QStringLiteral("Não foi possível criar o arquivo")))
        << messages.Last().text.toStdString();
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Error."));
    EXPECT_TRUE(processes.Calls().empty());
    EXPECT_FALSE(Window().EmProcessamento());
}

// ---- Real runs through the shell ----

class CommandLineServerTest : public CommandLineTest {
protected:
    static constexpr int Rows = 300;

    void SetUp() override {
        REQUIRE_FIREBIRD();
        CommandLineTest::SetUp();
        folder = std::make_unique<fbtest::ServerFolder>();
        files = &posixFiles;
        // Unattended: the script's pause reads the end of /dev/null.
        processes.onRun = [this](const QString& program, const QStringList& arguments) {
            QProcess shell;
            shell.setProcessChannelMode(QProcess::MergedChannels);
            shell.setStandardInputFile(QProcess::nullDevice());
            shell.start(program, arguments);
            if (!shell.waitForFinished(600000)) {
                return false;
            }
            output += QString::fromUtf8(shell.readAll());
            return shell.exitStatus() == QProcess::NormalExit;
        };
    }

    // Firebird on Linux reaches no server name that holds "@", so the components get a location
    // whose "@" lies in the path: "localhost:<folder>/base@1" with an empty database name makes
    // the tools open "<folder>/base@1:" on the local server, a file the test creates.
    void PointComponentsAt(const QString& database) {
        const QString server = QStringLiteral("localhost:") + database.chopped(1);
        for (TIBCustomService* service :
             {static_cast<TIBCustomService*>(&Window().IBBackup()),
              static_cast<TIBCustomService*>(&Window().IBValidation())}) {
            service->SetServerName(server);
        }
        Window().IBBackup().DatabaseName.clear();
        Window().IBValidation().DatabaseName.clear();
    }

    void ExpectScriptSucceeded() {
        EXPECT_TRUE(output.contains(QStringLiteral("Pronto."))) << output.toStdString();
        EXPECT_FALSE(output.contains(ToolScriptFailureLine())) << output.toStdString();
    }

    std::unique_ptr<fbtest::ServerFolder> folder;
    QString output;
};

TEST_F(CommandLineServerTest, BackupValidationAndSweepRunTheRealTools) {
    const QString base = folder->File(QStringLiteral("base@1:"));
    fbtest::CreateDatabase(base, Rows);
    Open(base, fbtest::User(), fbtest::Password());
    PointComponentsAt(base);

    const QString backup = folder->File(QStringLiteral("linha de comando.gbk"));
    Type("ArquivoBackup", backup);
    messages.Answer(IDYES);
    Window().BtBackupClick();
    ExpectScriptSucceeded();
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Pronto."));
    ASSERT_TRUE(QFileInfo::exists(backup));
    fbtest::ShareWithTests(backup);

    output.clear();
    Tick("IgnoraCheckSum");
    Tick("ValidacaoCompleta");
    Window().BtVerifyClick();
    ExpectScriptSucceeded();
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Pronto."));

    output.clear();
    Window().BtSweepClick();
    ExpectScriptSucceeded();
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Pronto."));
    EXPECT_EQ(fbtest::CountRows(base), Rows);
    EXPECT_EQ(processes.Calls().size(), 3u);

    // What the tool wrote is a whole backup of the database.
    output.clear();
    const QString restored = folder->File(QStringLiteral("de@volta.fdb"));
    Type("ArquivoRestaura", backup);
    Type("BancodeDados", QStringLiteral("localhost:") + restored);
    Window().BtRestoreClick();
    ExpectScriptSucceeded();
    EXPECT_EQ(fbtest::CountRows(restored), Rows);
    EXPECT_EQ(Lines(Window().Status()), (QStringList{QStringLiteral("Iniciando restauração..."),
                                                     QString(), QStringLiteral("Pronto.")}));
}

TEST_F(CommandLineServerTest, ReplacingThroughTheToolKeepsTheDatabaseUnlessTheBackupIsWhole) {
    constexpr int TargetRows = 25;
    const QString source = folder->File(QStringLiteral("origem.fdb"));
    fbtest::CreateDatabase(source, Rows);
    const QString full = folder->File(QStringLiteral("inteiro.gbk"));
    ASSERT_NO_FATAL_FAILURE(
        fbtest::Gbak({QStringLiteral("-b"), QStringLiteral("localhost:") + source, full}));
    const QString half = HalfOf(full, folder->File(QStringLiteral("metade.gbk")));
    const struct {
        QString backup;
        int rows;
        bool proven;
    } cases[] = {{half, TargetRows, false}, {full, Rows, true}};
    Open(source, fbtest::User(), fbtest::Password());
    Tick("Sobrescreve");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proven ? "whole backup" : "backup cut in half");
        output.clear();
        const QString target =
            folder->File(c.proven ? QStringLiteral("troca@1.fdb") : QStringLiteral("mantem@1.fdb"));
        fbtest::CreateDatabase(target, TargetRows);
        Type("ArquivoRestaura", c.backup);
        Type("BancodeDados", QStringLiteral("localhost:") + target);
        messages.Clear();
        Window().BtRestoreClick();
        EXPECT_EQ(fbtest::CountRows(target), c.rows);
        EXPECT_EQ(output.contains(ToolScriptFailureLine()), !c.proven) << output.toStdString();
        // A replace the script refused is a failed restore in the window too.
        EXPECT_EQ(Lines(Window().Status()).last() == QStringLiteral("Pronto."), c.proven);
        const bool failureShown = std::any_of(
            messages.Messages().begin(), messages.Messages().end(),
            [](const ShownMessage& m) { return m.kind == ShownMessage::Kind::Exception; });
        EXPECT_EQ(failureShown, !c.proven) << messages.Texts().join(QLatin1Char('|')).toStdString();
    }
    EXPECT_TRUE(QDir(folder->Path())
                    .entryList({QStringLiteral("*.verificacao-*")}, QDir::Files | QDir::System)
                    .isEmpty());
}

}  // namespace
