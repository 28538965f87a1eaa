#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/BackupTestHelpers.h"
#include "backup/ToolCommands.h"
#include "backup/ToolRunner.h"
#include "platform/FixedPaths.h"
#include "services/IB.h"
#include "support/Fakes.h"
#include "support/Firebird.h"

namespace {

// Sets or removes an environment variable for one test and puts it back afterwards.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* name)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {}
    ~ScopedEnv() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }
    void Set(const QByteArray& value) const { qputenv(name_, value); }
    void Unset() const { qunsetenv(name_); }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

class ToolRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        product = dir.filePath(QStringLiteral("vardenix"));
        ASSERT_TRUE(QDir().mkpath(product));
        vardenix.Set(QFile::encodeName(product));
        display.Unset();
        wayland.Unset();
    }

    // Runs what the runner starts for real, with the shell, no input and the test folder as
    // current directory, and keeps everything it prints.
    void RunForReal() {
        processes.onRun = [this](const QString& program, const QStringList& arguments) {
            QProcess process;
            process.setWorkingDirectory(dir.path());
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(program, arguments);
            process.closeWriteChannel();
            if (!process.waitForFinished(300000)) {
                return false;
            }
            output += QString::fromUtf8(process.readAll());
            return true;
        };
    }

    QString Script() const { return FixedPaths::ToolScript(); }

    QTemporaryDir dir;
    QString product;
    ScopedEnv vardenix{"VARDENIX_DIR"};
    ScopedEnv display{"DISPLAY"};
    ScopedEnv wayland{"WAYLAND_DISPLAY"};
    FakeMessageService messages;
    FakeProcessRunner processes;
    ToolRunnerDeps deps{messages, processes};
    QString output;
};

TEST_F(ToolRunnerTest, ScriptHoldsTheEightLinesInShellForm) {
    const QString text = ToolScriptText(
        QStringLiteral("Iniciando Backup"),
        {{{QStringLiteral("/usr/bin/gbak"), QStringLiteral("a b"), QStringLiteral("it's")},
          std::nullopt}});
    EXPECT_EQ(text, QStringLiteral(
                        "#!/bin/sh\n"
                        "printf '\\033[8;50;80t'\n"
                        "printf '%s\\n' 'Iniciando Backup'\n"
                        "echo\n"
                        "'/usr/bin/gbak' 'a b' 'it'\\''s' || { echo; echo 'ERRO: a operação não "
                        "foi concluída.'; printf 'Pressione Enter para continuar...'; read dummy; "
                        "exit 1; }\n"
                        "echo\n"
                        "echo Pronto.\n"
                        "printf 'Pressione Enter para continuar...'; read dummy\n"));
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
}

TEST_F(ToolRunnerTest, ArgumentsReachTheToolIntactAndNothingElseRuns) {
    RunForReal();
    const QStringList values{QStringLiteral("a b"),
                             QStringLiteral("$HOME"),
                             QStringLiteral("x;touch pwned"),
                             QStringLiteral("a&touch pwned2&"),
                             QStringLiteral("$(touch pwned3)"),
                             QStringLiteral("`touch pwned4`"),
                             QStringLiteral("it's \"q\""),
                             QStringLiteral("senha com ção")};
    QStringList command{QStringLiteral("/usr/bin/printf"), QStringLiteral("%s\\n")};
    command << values;
    ASSERT_TRUE(ExecutaLote(QStringLiteral("Iniciando Backup"), command, deps));
    EXPECT_EQ(output, QStringLiteral("\033[8;50;80tIniciando Backup\n\n") +
                          values.join(QLatin1Char('\n')) +
                          QStringLiteral("\n\nPronto.\nPressione Enter para continuar..."));
    const QStringList left = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(messages.Messages().empty());
    EXPECT_FALSE(QFileInfo::exists(Script()));
}

TEST_F(ToolRunnerTest, TheScriptIsPrivateAndGoneAfterTheRun) {
    struct stat seen {};
    bool statted = false;
    processes.onRun = [&](const QString&, const QStringList&) {
        statted = lstat(QFile::encodeName(Script()).constData(), &seen) == 0;
        return true;
    };
    ASSERT_TRUE(ExecutaLote(QStringLiteral("t"), QStringList{QStringLiteral("/bin/true")}, deps));
    ASSERT_TRUE(statted);
    EXPECT_TRUE(S_ISREG(seen.st_mode));
    EXPECT_EQ(seen.st_mode & 07777, 0600u);
    EXPECT_EQ(seen.st_uid, geteuid());
    EXPECT_FALSE(QFileInfo::exists(Script()));
}

TEST_F(ToolRunnerTest, AnOldScriptIsReplacedWithoutAMessage) {
    WriteFile(Script(), "old script\n");
    ASSERT_EQ(chmod(QFile::encodeName(Script()).constData(), 0644), 0);
    QByteArray during;
    struct stat seen {};
    processes.onRun = [&](const QString&, const QStringList&) {
        during = ReadFile(Script());
        lstat(QFile::encodeName(Script()).constData(), &seen);
        return true;
    };
    ASSERT_TRUE(ExecutaLote(QStringLiteral("t"), QStringList{QStringLiteral("/bin/true")}, deps));
    EXPECT_TRUE(during.startsWith("#!/bin/sh\n"));
    EXPECT_EQ(seen.st_mode & 07777, 0600u);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(ToolRunnerTest, ALinkAtTheScriptPathIsRemovedNotWrittenThrough) {
    const QString victim = dir.filePath(QStringLiteral("victim"));
    WriteFile(victim, "keep");
    ASSERT_TRUE(QFile::link(victim, Script()));
    bool regular = false;
    processes.onRun = [&](const QString&, const QStringList&) {
        struct stat seen {};
        regular =
            lstat(QFile::encodeName(Script()).constData(), &seen) == 0 && S_ISREG(seen.st_mode);
        return true;
    };
    ASSERT_TRUE(ExecutaLote(QStringLiteral("t"), QStringList{QStringLiteral("/bin/true")}, deps));
    EXPECT_TRUE(regular);
    EXPECT_EQ(ReadFile(victim), QByteArray("keep"));
}

TEST_F(ToolRunnerTest, WriteToolScriptNeverFollowsALinkPlantedAtThePath) {
    const QString victim = dir.filePath(QStringLiteral("victim"));
    WriteFile(victim, "keep");
    const QString dangling = dir.filePath(QStringLiteral("nowhere"));
    for (const QString& target : {victim, dangling}) {
        QFile::remove(Script());
        ASSERT_TRUE(QFile::link(target, Script()));
        EXPECT_THROW(WriteToolScript(Script(), QStringLiteral("secret")), EInOutError);
    }
    EXPECT_EQ(ReadFile(victim), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo::exists(dangling));
}

TEST_F(ToolRunnerTest, AnOldScriptThatCannotBeDeletedIsReportedAndNothingRuns) {
    ASSERT_TRUE(QDir().mkpath(Script() + QStringLiteral("/inside")));
    EXPECT_FALSE(ExecutaLote(QStringLiteral("t"), QStringList{QStringLiteral("/bin/true")}, deps));
    ASSERT_EQ(messages.Messages().size(), 1u);
    const ShownMessage& m = messages.Last();
    EXPECT_EQ(m.kind, ShownMessage::Kind::Dialog);
    EXPECT_EQ(m.type, MsgDlgType::Warning);
    EXPECT_EQ(m.buttons, mbOK);
    EXPECT_EQ(m.text, QStringLiteral("Não foi possível criar o arquivo de lote temporário\r\"") +
                          Script() +
                          QStringLiteral("\"\rVerifique o que está errado, e tente novamente."));
    EXPECT_TRUE(processes.Calls().empty());
}

TEST_F(ToolRunnerTest, AScriptThatCannotBeWrittenRaisesTheFileError) {
    vardenix.Set(QFile::encodeName(dir.filePath(QStringLiteral("nao-existe"))));
    try {
        ExecutaLote(QStringLiteral("t"), QStringList{QStringLiteral("/bin/true")}, deps);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_NE(dynamic_cast<const EInOutError*>(&e), nullptr);
        EXPECT_TRUE(e.Message().contains(Script())) << e.what();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("No such file or directory"))) << e.what();
    }
    EXPECT_TRUE(processes.Calls().empty());
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(ToolRunnerTest, AConsoleThatCannotStartIsReportedAndTheScriptStays) {
    processes.Result(false);
    const QStringList command =
        BackupCommand(QStringLiteral("SRV@"), QStringLiteral("/d/b.fdb"), QStringLiteral("SYSDBA"),
                      QStringLiteral("pa ss"), QStringLiteral("/x y.gbk"), false);
    EXPECT_FALSE(ExecutaLote(QStringLiteral("Iniciando Backup"), command, deps));
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().type, MsgDlgType::Warning);
    EXPECT_EQ(messages.Last().buttons, mbOK);
    EXPECT_EQ(messages.Last().text,
              QStringLiteral("Não foi possível executar /usr/bin/gbak SRV@:/d/b.fdb -user SYSDBA "
                             "-password 'pa ss' -backup '/x y.gbk' -garbage_collect "
                             "-transportable -verify\rVerifique se o mesmo está instalado no\r"
                             "diretório do interBase"));
    EXPECT_TRUE(QFileInfo::exists(Script()));
    // The next run deletes it and goes on.
    EXPECT_TRUE(ExecutaLote(QStringLiteral("Iniciando Backup"), command, deps));
    EXPECT_FALSE(QFileInfo::exists(Script()));
}

TEST_F(ToolRunnerTest, TheScriptRunsInATerminalWhenThereIsADisplay) {
    const struct {
        const char* display;
        QSet<QString> installed;
        QString program;
        bool viaTerminal;
    } cases[] = {
        {":0",
         {QStringLiteral("x-terminal-emulator"), QStringLiteral("xterm")},
         QStringLiteral("x-terminal-emulator"),
         true},
        {":0", {QStringLiteral("xterm")}, QStringLiteral("xterm"), true},
        {":0", {}, QStringLiteral("/bin/sh"), false},
        {nullptr, {QStringLiteral("xterm")}, QStringLiteral("/bin/sh"), false},
    };
    for (const auto& c : cases) {
        if (c.display != nullptr) {
            display.Set(c.display);
        } else {
            display.Unset();
        }
        FakeProcessRunner runner;
        runner.existingPrograms = c.installed;
        ASSERT_TRUE(ExecutaEAguarda(QStringLiteral("/p/svcjob.sh"), runner));
        ASSERT_EQ(runner.Calls().size(), 1u);
        EXPECT_EQ(runner.Calls()[0].program, c.program);
        EXPECT_FALSE(runner.Calls()[0].detached);
        const QStringList expected =
            c.viaTerminal ? QStringList{QStringLiteral("-e"), QStringLiteral("/bin/sh"),
                                        QStringLiteral("/p/svcjob.sh")}
                          : QStringList{QStringLiteral("/p/svcjob.sh")};
        EXPECT_EQ(runner.Calls()[0].arguments, expected);
    }
}

TEST_F(ToolRunnerTest, TheScriptStopsAtTheFirstFailingStep) {
    RunForReal();
    const std::vector<ToolStep> steps{
        {{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo um; exit 3")},
         std::nullopt},
        {{QStringLiteral("/usr/bin/printf"), QStringLiteral("nunca\\n")}, std::nullopt},
    };
    EXPECT_TRUE(ExecutaLote(QStringLiteral("Passos"), steps, deps));
    EXPECT_EQ(output, QStringLiteral("\033[8;50;80tPassos\n\num\n\nERRO: a operação não foi "
                                     "concluída.\nPressione Enter para continuar..."));
}

TEST_F(ToolRunnerTest, AStepReadsItsInputFromAQuotedHereDocument) {
    RunForReal();
    const QString input =
        QStringLiteral("DROP DATABASE;\n$HOME `touch pwned` 'x' \"y\"\nFIM_DA_ENTRADA\n\\n");
    const std::vector<ToolStep> steps{{{QStringLiteral("/bin/cat")}, input}};
    EXPECT_TRUE(ExecutaLote(QStringLiteral("Entrada"), steps, deps));
    EXPECT_EQ(output, QStringLiteral("\033[8;50;80tEntrada\n\n") + input +
                          QStringLiteral("\n\nPronto.\nPressione Enter para continuar..."));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("pwned"))));
}

// The restore that replaces a database runs against the real server: a backup file that is cut
// short must leave the existing database as it was.
TEST_F(ToolRunnerTest, AReplacingRestoreKeepsTheDatabaseWhenTheBackupIsIncomplete) {
    REQUIRE_FIREBIRD();
    fbtest::ServerFolder folder;
    const QString source = folder.File(QStringLiteral("origem.fdb"));
    const QString target = folder.File(QStringLiteral("alvo com espaco.fdb"));
    const QString good = folder.File(QStringLiteral("copia.gbk"));
    const QString cut = folder.File(QStringLiteral("cortada.gbk"));
    fbtest::CreateDatabase(source, 10);
    fbtest::CreateDatabase(target, 3);
    QProcess gbak;
    gbak.setProcessChannelMode(QProcess::MergedChannels);
    gbak.start(QStringLiteral("/usr/bin/gbak"),
               {QStringLiteral("-user"), fbtest::User(), QStringLiteral("-password"),
                fbtest::Password(), QStringLiteral("localhost:") + source, good});
    ASSERT_TRUE(gbak.waitForFinished(120000));
    ASSERT_EQ(gbak.exitCode(), 0) << gbak.readAll().toStdString();
    const QByteArray whole = ReadFile(good);
    ASSERT_GT(whole.size(), 1000);
    WriteFile(cut, whole.left(whole.size() / 2));

    RunForReal();
    const QString location = QStringLiteral("localhost:") + target;
    EXPECT_TRUE(ExecutaLote(QStringLiteral("Iniciando restauracao"),
                            GuardedRestoreSteps(cut, fbtest::User(), fbtest::Password(), true,
                                                location, false, false, false),
                            deps));
    EXPECT_TRUE(output.contains(ToolScriptFailureLine())) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("Pronto.")));
    EXPECT_EQ(fbtest::CountRows(target), 3);
    EXPECT_FALSE(QFileInfo::exists(ScratchDatabaseName(target)));

    output.clear();
    EXPECT_TRUE(ExecutaLote(QStringLiteral("Iniciando restauracao"),
                            GuardedRestoreSteps(good, fbtest::User(), fbtest::Password(), true,
                                                location, false, false, false),
                            deps));
    EXPECT_FALSE(output.contains(ToolScriptFailureLine())) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Pronto.")));
    EXPECT_EQ(fbtest::CountRows(target), 10);
    EXPECT_FALSE(QFileInfo::exists(ScratchDatabaseName(target)));
}

}  // namespace
