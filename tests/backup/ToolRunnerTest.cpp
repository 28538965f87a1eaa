/*
 * Exercises the backup tool runner against a fake process runner and, where it matters, against a
 * real shell. ToolScriptText turns tool steps into a shell script. ExecutaLote writes that script
 * into a private folder under the product folder, hands it to the runner and judges the run by
 * whether the script reached its end. ExecutaEAguarda chooses between a terminal and a plain
 * shell. RunForReal swaps the fake's callback for a QProcess run so the script really executes and
 * its merged output builds up in `output`. The tests check quoting, clean-up of the product
 * folder, the result mapping, refusal of planted links and swapped folders, and a real Firebird
 * restore.
 */
#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "backup/BackupTestHelpers.h"
#include "backup/core/ToolCommands.h"
#include "backup/core/ToolRunner.h"
#include "platform/FixedPaths.h"
#include "services/IB.h"
#include "support/Fakes.h"
#include "support/Firebird.h"

namespace {

// Each test gets a fresh temporary folder holding a "vardenix" product folder, with deps bound to
// the fixture's fake message service and fake process runner.
class ToolRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT inside SetUp stops the test before its body runs, so no test ever touches an
        // invalid or missing folder.
        ASSERT_TRUE(dir.isValid());
        product = dir.filePath(QStringLiteral("vardenix"));
        ASSERT_TRUE(QDir().mkpath(product));
        deps.productFolder = product;
    }

    // Runs what the runner starts for real, with the shell, no input and the test folder as
    // current directory, and keeps everything it prints.
    void RunForReal() {
        // Returning false tells the runner that the launch failed. The 300000 ms limit is five
        // minutes. Text is appended, so several runs in one test build up in `output` unless a
        // test clears it.
        processes.onRun = [this](const QString& program, const QStringList& arguments) {
            QProcess process;
            process.setWorkingDirectory(dir.path());
            // Merging the two channels keeps stdout and stderr in the order a terminal would show
            // them, which the exact-text comparisons depend on.
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(program, arguments);
            // Closing stdin gives the script's pause end-of-file, so dd returns at once instead of
            // blocking. The stty calls fail silently because there is no terminal.
            process.closeWriteChannel();
            if (!process.waitForFinished(300000)) {
                return false;
            }
            output += QString::fromUtf8(process.readAll());
            return true;
        };
    }

    // What the product folder holds, hidden entries too.
    QStringList ProductEntries() const {
        // Hidden and System are included so that a leftover dot file or a dangling link still
        // counts. NoDotAndDotDot makes an emptied folder give an empty list.
        return QDir(product).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                       QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    QString product;
    FakeMessageService messages;
    FakeProcessRunner processes;
    // This is declared after messages and processes, so both already exist when the references are
    // bound.
    ToolRunnerDeps deps{messages, processes, QString(), false};
    QString output;
};

// The prompt printed by every pause. It has no trailing newline, so the expected output simply
// ends with it.
const QString Pause = QStringLiteral("Pressione qualquer tecla para continuar...");

TEST_F(ToolRunnerTest, ScriptHoldsItsLinesInShellForm) {
    // The stty settings switch off canonical mode and echo and ask for a single byte, so dd
    // returns after any one key. The terminal settings are restored afterwards.
    const QString pause = QStringLiteral(
        "printf 'Pressione qualquer tecla para continuar...'; stty -icanon -echo min 1 time 0 "
        "2>/dev/null; dd bs=1 count=1 >/dev/null 2>&1; stty icanon echo 2>/dev/null");
    // Traced for one step: the title goes through printf '%s\n', so % signs and backslashes in it
    // stay literal. Each argument is single-quoted, and an embedded quote becomes '\'', so "it's"
    // is written as 'it'\''s'. A failing step prints the error, pauses and exits 1. The status
    // file next to the script gets 0 only after every step has run.
    const QString text = ToolScriptText(
        QStringLiteral("Iniciando Backup"),
        {{{QStringLiteral("/usr/bin/gbak"), QStringLiteral("a b"), QStringLiteral("it's")},
          std::nullopt}});
    EXPECT_EQ(text, QStringLiteral("#!/bin/sh\n"
                                   "printf '\\033[8;50;80t'\n"
                                   "printf '%s\\n' 'Iniciando Backup'\n"
                                   "echo\n"
                                   "'/usr/bin/gbak' 'a b' 'it'\\''s' || { echo; echo 'ERRO: a "
                                   "operação não foi concluída.'; ") +
                        pause +
                        QStringLiteral("; exit 1; }\n"
                                       "printf '0\\n' > \"$(dirname -- \"$0\")/status\"\n"
                                       "echo\n"
                                       "echo Pronto.\n") +
                        pause + QLatin1Char('\n'));
    // The script must use LF line endings only. A CR would become part of the last word of each
    // line.
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
}

TEST_F(ToolRunnerTest, ArgumentsReachTheToolIntactAndNothingElseRuns) {
    RunForReal();
    // Each value carries shell syntax: spaces, expansions, command separators, substitutions,
    // quotes and non-ASCII text. None of it may be interpreted.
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
    ASSERT_EQ(ExecutaLote(QStringLiteral("Iniciando Backup"), command, deps), ToolRun::Succeeded);
    // printf prints each value on its own line, so the output must equal the values joined by
    // newlines, framed by the title and "Pronto.". Any expansion would change the text.
    EXPECT_EQ(output, QStringLiteral("\033[8;50;80tIniciando Backup\n\n") +
                          values.join(QLatin1Char('\n')) + QStringLiteral("\n\nPronto.\n") + Pause);
    // The run's working directory is the test folder, so any executed `touch pwned` would leave a
    // file here.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(messages.Messages().empty());
    // After the run, both the script and its folder are gone from the product folder.
    EXPECT_TRUE(ProductEntries().isEmpty());
}

TEST_F(ToolRunnerTest, TheScriptIsPrivateAndGoneAfterTheRun) {
    QString script;
    struct stat seen {};
    struct stat folder {};
    QStringList during;
    processes.onRun = [&](const QString&, const QStringList& arguments) {
        // The script path is the last argument that the runner receives.
        script = arguments.last();
        // lstat does not follow links, so a planted link would show up as a link rather than as
        // its target.
        EXPECT_EQ(lstat(QFile::encodeName(script).constData(), &seen), 0);
        // During the run, the product folder should hold exactly one entry: this run's own folder.
        during = ProductEntries();
        EXPECT_EQ(lstat(QFile::encodeName(product + QLatin1Char('/') + during.value(0)).constData(),
                        &folder),
                  0);
        return true;
    };
    // The result is not checked here; only what existed during the run and after it.
    ExecutaLote(QStringLiteral("t"), QStringList{QStringLiteral("/bin/true")}, deps);
    // The shell is given a path through this process's own descriptor of the run's folder.
    EXPECT_TRUE(script.startsWith(QStringLiteral("/proc/%1/fd/").arg(getpid())))
        << script.toStdString();
    EXPECT_TRUE(script.endsWith(QStringLiteral("/svcjob.sh")));
    EXPECT_TRUE(S_ISREG(seen.st_mode));
    // The 07777 mask keeps the setuid, setgid and sticky bits, so 0600 means owner read/write and
    // nothing else.
    EXPECT_EQ(seen.st_mode & 07777, 0600u);
    EXPECT_EQ(seen.st_uid, geteuid());
    ASSERT_EQ(during.size(), 1) << during.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(during[0].startsWith(QStringLiteral("svcjob-")));
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, geteuid());
    // The private folder is removed once the run returns.
    EXPECT_TRUE(ProductEntries().isEmpty());
    EXPECT_TRUE(messages.Messages().empty());
}

// The terminal's own exit status says nothing about the script: only a script that ran every
// step to its end counts.
TEST_F(ToolRunnerTest, TheResultIsWhetherTheScriptRanEveryStepToItsEnd) {
    const QString shell = QStringLiteral("/bin/sh");
    const QString c = QStringLiteral("-c");
    const struct {
        const char* name;
        std::vector<ToolStep> steps;
        ToolRun result;
    } cases[] = {
        {"one step", {{{QStringLiteral("/bin/true")}, std::nullopt}}, ToolRun::Succeeded},
        {"two steps",
         {{{QStringLiteral("/bin/true")}, std::nullopt},
          {{shell, c, QStringLiteral("exit 0")}, std::nullopt}},
         ToolRun::Succeeded},
        {"the tool fails", {{{shell, c, QStringLiteral("exit 3")}, std::nullopt}}, ToolRun::Failed},
        {"the second tool fails",
         {{{QStringLiteral("/bin/true")}, std::nullopt},
          {{QStringLiteral("/bin/false")}, std::nullopt}},
         ToolRun::Failed},
        {"the window closed in the middle",
         {{{shell, c, QStringLiteral("kill -KILL $PPID")}, std::nullopt},
          {{QStringLiteral("/bin/true")}, std::nullopt}},
         ToolRun::Failed},
    };
    RunForReal();
    for (const auto& run : cases) {
        SCOPED_TRACE(run.name);
        // The third argument is the first step's command, in the same way the other step-list
        // tests pass it.
        EXPECT_EQ(ExecutaLote(QStringLiteral("t"), run.steps, run.steps.front().command, deps),
                  run.result);
        // Clean-up is checked after every case, including the failing and killed ones.
        EXPECT_TRUE(ProductEntries().isEmpty());
    }
    EXPECT_TRUE(messages.Messages().empty());

    // A terminal that starts and ends without running the script.
    processes.onRun = [](const QString&, const QStringList&) { return true; };
    EXPECT_EQ(ExecutaLote(QStringLiteral("t"), QStringList{QStringLiteral("/bin/true")}, deps),
              ToolRun::Failed);
    EXPECT_TRUE(messages.Messages().empty());
}

// Two planted links are tried, one to an existing file and one dangling. Each must make
// WriteToolScript throw EInOutError.
TEST_F(ToolRunnerTest, WriteToolScriptNeverFollowsALinkPlantedAtThePath) {
    const QString victim = dir.filePath(QStringLiteral("victim"));
    const QString script = product + QStringLiteral("/svcjob.sh");
    WriteFile(victim, "keep");
    const QString dangling = dir.filePath(QStringLiteral("nowhere"));
    for (const QString& target : {victim, dangling}) {
        // QFile::link does not overwrite, so the previous link is removed first.
        QFile::remove(script);
        ASSERT_TRUE(QFile::link(target, script));
        EXPECT_THROW(WriteToolScript(script, QStringLiteral("secret")), EInOutError);
    }
    // The victim's bytes are unchanged, so nothing was written through the link.
    EXPECT_EQ(ReadFile(victim), QByteArray("keep"));
    // An open that followed the dangling link with create would have made this file.
    EXPECT_FALSE(QFileInfo::exists(dangling));
}

// When the product folder is missing, ExecutaLote throws EInOutError. The message holds the folder
// path and the system's error text, and no process is started and no dialog is shown.
TEST_F(ToolRunnerTest, AFolderThatCannotBeMadeRaisesTheFileError) {
    const QString missing = dir.filePath(QStringLiteral("nao-existe"));
    deps.productFolder = missing;
    try {
        ExecutaLote(QStringLiteral("t"), QStringList{QStringLiteral("/bin/true")}, deps);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_NE(dynamic_cast<const EInOutError*>(&e), nullptr);
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Não foi possível criar o arquivo de lote temporário em \"") +
                      missing + QStringLiteral("\": arquivo ou pasta inexistente."));
    }
    EXPECT_TRUE(processes.Calls().empty());
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(ToolRunnerTest, AConsoleThatCannotStartIsReportedAndLeavesNothing) {
    // With Result(false), the fake launch fails, which ExecutaLote reports as NotRun.
    processes.Result(false);
    const QStringList command =
        BackupCommand(QStringLiteral("SRV@"), QStringLiteral("/d/b.fdb"), QStringLiteral("SYSDBA"),
                      QStringLiteral("pa ss"), QStringLiteral("/x y.gbk"), false);
    EXPECT_EQ(ExecutaLote(QStringLiteral("Iniciando Backup"), command, deps), ToolRun::NotRun);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().type, MsgDlgType::Warning);
    EXPECT_EQ(messages.Last().buttons, mbOK);
    // The warning quotes only the arguments that need it ('pa ss', '/x y.gbk') and separates its
    // lines with \r.
    EXPECT_EQ(messages.Last().text,
              QStringLiteral("Não foi possível executar /usr/bin/gbak SRV@:/d/b.fdb -user SYSDBA "
                             "-password 'pa ss' -backup '/x y.gbk' -garbage_collect "
                             "-transportable -verify\rVerifique se o mesmo está instalado no\r"
                             "diretório do interBase"));
    // The script holds the password: it does not stay behind.
    EXPECT_TRUE(ProductEntries().isEmpty());
}

// Cases, in order: with a display, x-terminal-emulator is preferred over xterm; xterm is used when
// it is the only one; /bin/sh is used when neither is installed, or when there is no display. A
// terminal gets -e /bin/sh script, while the plain shell gets only the script. The runner is never
// detached, so the caller waits.
TEST_F(ToolRunnerTest, TheScriptRunsInATerminalWhenThereIsADisplay) {
    const struct {
        bool display;
        QSet<QString> installed;
        QString program;
        bool viaTerminal;
    } cases[] = {
        {true,
         {QStringLiteral("x-terminal-emulator"), QStringLiteral("xterm")},
         QStringLiteral("x-terminal-emulator"),
         true},
        {true, {QStringLiteral("xterm")}, QStringLiteral("xterm"), true},
        {true, {}, QStringLiteral("/bin/sh"), false},
        {false, {QStringLiteral("xterm")}, QStringLiteral("/bin/sh"), false},
    };
    for (const auto& c : cases) {
        FakeProcessRunner runner;
        runner.existingPrograms = c.installed;
        ASSERT_TRUE(ExecutaEAguarda(QStringLiteral("/p/svcjob.sh"), runner, c.display));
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

// The first step prints "um" and exits 3. The second step's "nunca" must never appear, and the
// output ends in the error line and the pause with no "Pronto.".
TEST_F(ToolRunnerTest, TheScriptStopsAtTheFirstFailingStep) {
    RunForReal();
    const std::vector<ToolStep> steps{
        {{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo um; exit 3")},
         std::nullopt},
        {{QStringLiteral("/usr/bin/printf"), QStringLiteral("nunca\\n")}, std::nullopt},
    };
    EXPECT_EQ(ExecutaLote(QStringLiteral("Passos"), steps, steps.front().command, deps),
              ToolRun::Failed);
    EXPECT_EQ(output, QStringLiteral("\033[8;50;80tPassos\n\num\n\nERRO: a operação não foi "
                                     "concluída.\n") +
                          Pause);
}

TEST_F(ToolRunnerTest, AStepReadsItsInputFromAQuotedHereDocument) {
    RunForReal();
    // The input mixes SQL, $HOME, a backtick command, both kinds of quote, a line FIM_DA_ENTRADA
    // and a literal backslash-n. cat must echo it byte for byte, and no pwned file may appear.
    const QString input =
        QStringLiteral("DROP DATABASE;\n$HOME `touch pwned` 'x' \"y\"\nFIM_DA_ENTRADA\n\\n");
    const std::vector<ToolStep> steps{{{QStringLiteral("/bin/cat")}, input}};
    EXPECT_EQ(ExecutaLote(QStringLiteral("Entrada"), steps, steps.front().command, deps),
              ToolRun::Succeeded);
    // The input does not end in a newline. The here-document adds one after its last line, and the
    // script's echo adds the blank line before "Pronto.".
    EXPECT_EQ(output, QStringLiteral("\033[8;50;80tEntrada\n\n") + input +
                          QStringLiteral("\n\nPronto.\n") + Pause);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("pwned"))));
}

// Reads what the terminal shows until `wanted` appears or `seconds` have passed.
bool ReadUntil(int terminal, QByteArray& shown, const QByteArray& wanted, int seconds) {
    // Polls in 100 ms slices until the deadline. A read of 0 or less (end of file or an error on
    // the terminal) stops early. `shown` keeps what was read earlier, so a later call can match
    // text already received.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!shown.contains(wanted) && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) == 1) {
            char buffer[256];
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            shown.append(buffer, n);
        }
    }
    return shown.contains(wanted);
}

// Waits up to `seconds` for the process to end, taking what it shows meanwhile so that it
// never waits for room on the terminal; true when it ended.
bool Ended(pid_t pid, int terminal, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG reaps the child if it has exited, without blocking.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return true;
        }
        pollfd ready{terminal, POLLIN, 0};
        // Reading drains the terminal so the child never blocks on a full buffer. After a failed
        // read, the 20 ms sleep keeps the loop from spinning.
        if (poll(&ready, 1, 20) == 1) {
            char buffer[256];
            if (read(terminal, buffer, sizeof buffer) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    return false;
}

// forkpty gives the script a real terminal, so its stty settings apply. The test checks that the
// prompt appears, that the script is still waiting one second later, and that a single 'x' with no
// Enter ends it within ten seconds.
TEST_F(ToolRunnerTest, ThePauseEndsAtAnyKeyNotOnlyEnter) {
    bool prompted = false;
    bool waitedForTheKey = false;
    bool ended = false;
    processes.onRun = [&](const QString& program, const QStringList& arguments) {
        // The encoded arrays stay alive in `bytes` while argv points into their data.
        QByteArrayList bytes{QFile::encodeName(program)};
        for (const QString& argument : arguments) {
            bytes << QFile::encodeName(argument);
        }
        std::vector<char*> argv;
        for (QByteArray& b : bytes) {
            argv.push_back(b.data());
        }
        argv.push_back(nullptr);
        int terminal = -1;
        const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid == 0) {
            // If execv fails, _exit(127) ends the child at once, so it never returns into the
            // test's code.
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid < 0) {
            return false;
        }
        QByteArray shown;
        prompted = ReadUntil(terminal, shown, Pause.toUtf8(), 30);
        waitedForTheKey = !Ended(pid, terminal, 1);
        const char key = 'x';
        EXPECT_EQ(write(terminal, &key, 1), 1);
        ended = Ended(pid, terminal, 10);
        // A script that did not end is killed and reaped, so the test cannot hang or leave a
        // process behind.
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(terminal);
        return true;
    };
    EXPECT_EQ(ExecutaLote(QStringLiteral("t"), QStringList{QStringLiteral("/bin/true")}, deps),
              ToolRun::Succeeded);
    EXPECT_TRUE(prompted);
    EXPECT_TRUE(waitedForTheKey);
    EXPECT_TRUE(ended) << "one key that is not Enter ends the pause";
}

// Another local user who may write into the product folder replaces every file there, and every
// folder with one of its own holding its script and a status that claims success, again and
// again while scripts run. None of that may run, or change a result.
TEST_F(ToolRunnerTest, AnotherUserSwappingWhatLiesInTheProductFolderNeverGetsItsScriptRun) {
    // setpriv can switch to uid and gid 65534 only when run as root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as a second user";
    }
    // The product folder as the demo once made it: writable by everyone, no sticky bit.
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
    ASSERT_EQ(chmod(QFile::encodeName(product).constData(), 0777), 0);
    const QString marks = dir.filePath(QStringLiteral("marcas"));
    ASSERT_TRUE(QDir().mkdir(marks));
    ASSERT_EQ(chmod(QFile::encodeName(marks).constData(), 0777), 0);
    const QString pwned = marks + QStringLiteral("/pwned");
    const QString payload = marks + QStringLiteral("/payload.sh");
    // If the payload ever ran, it would create pwned and write a status 0 next to itself, which
    // would fake a success.
    WriteFile(payload, "#!/bin/sh\ntouch '" + QFile::encodeName(pwned) +
                           "'\nprintf '0\\n' > \"$(dirname \"$0\")/status\"\n");
    ASSERT_EQ(chmod(QFile::encodeName(payload).constData(), 0755), 0);
    const QString stop = marks + QStringLiteral("/parar");
    const QString acted = marks + QStringLiteral("/agiu");
    // The loop visits every entry of the product folder, dot entries included, and skips the ones
    // it has already moved aside. It replaces each real folder with one holding the payload and a
    // status 0, replaces each file with the payload, and plants svcjob.sh directly in the product
    // folder. Every action is logged to ACTED, and the loop stops once STOP exists.
    const QString attack = QStringLiteral(
        "while [ ! -e \"$STOP\" ]; do\n"
        "  for f in \"$P\"/* \"$P\"/.[!.]*; do\n"
        "    [ -e \"$f\" ] || [ -L \"$f\" ] || continue\n"
        "    case \"$f\" in *.ataque*) continue;; esac\n"
        "    if [ -d \"$f\" ] && [ ! -L \"$f\" ]; then\n"
        "      mv \"$f\" \"$f.ataque$$\" 2>/dev/null && mkdir \"$f\" 2>/dev/null &&\n"
        "        cp \"$PAYLOAD\" \"$f/svcjob.sh\" && printf '0\\n' > \"$f/status\" &&\n"
        "        chmod -R a+rwx \"$f\" && echo d >> \"$ACTED\"\n"
        "    else\n"
        "      rm -f \"$f\" 2>/dev/null && cp \"$PAYLOAD\" \"$f\" 2>/dev/null &&\n"
        "        echo f >> \"$ACTED\"\n"
        "    fi\n"
        "  done\n"
        "  cp \"$PAYLOAD\" \"$P/svcjob.sh\" 2>/dev/null\n"
        "done\n");
    QProcess attacker;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("P"), product);
    environment.insert(QStringLiteral("PAYLOAD"), payload);
    environment.insert(QStringLiteral("STOP"), stop);
    environment.insert(QStringLiteral("ACTED"), acted);
    attacker.setProcessEnvironment(environment);
    // The loop runs as uid and gid 65534, with no supplementary groups.
    attacker.start(QStringLiteral("/usr/bin/setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                    QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"),
                    QStringLiteral("-c"), attack});
    ASSERT_TRUE(attacker.waitForStarted());

    // A terminal takes a moment to start: the moment in which a swap would land.
    RunForReal();
    // The current callback is copied first, so the wrapper can call it after a 30 ms delay that
    // widens the window for a swap.
    const auto runForReal = processes.onRun;
    processes.onRun = [&](const QString& program, const QStringList& arguments) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return runForReal(program, arguments);
    };
    int refused = 0;
    // Thirty runs alternate between /bin/true and /bin/false. A failing run must always be Failed,
    // because a planted status 0 must not turn it into a success. A passing run may instead be
    // refused as NotRun, with the temporary-file message.
    for (int run = 0; run < 30; ++run) {
        const bool failing = run % 2 == 1;
        messages.Clear();
        const ToolRun result = ExecutaLote(
            QStringLiteral("t"),
            QStringList{failing ? QStringLiteral("/bin/false") : QStringLiteral("/bin/true")},
            deps);
        if (failing) {
            EXPECT_EQ(result, ToolRun::Failed) << "run " << run;
        } else if (result != ToolRun::Succeeded) {
            // Its folder was swapped before it was opened: told so, and nothing ran.
            ++refused;
            EXPECT_EQ(result, ToolRun::NotRun) << "run " << run;
            EXPECT_TRUE(messages.Texts().value(0).startsWith(
                QStringLiteral("Não foi possível criar o arquivo de lote temporário")))
                << "run " << run;
        }
    }
    // Creating the stop file ends the loop. A loop still running after ten seconds is killed and
    // reaped.
    WriteFile(stop, "");
    EXPECT_TRUE(attacker.waitForFinished(10000));
    if (attacker.state() != QProcess::NotRunning) {
        attacker.kill();
        attacker.waitForFinished();
    }

    EXPECT_FALSE(QFileInfo::exists(pwned)) << "the other user's script ran";
    EXPECT_FALSE(output.contains(QStringLiteral("pwned")));
    // Only 15 runs pass, so fewer than 15 refusals means at least one passing run succeeded
    // despite the swapping.
    EXPECT_LT(refused, 15);
    // The non-empty log shows that the loop really acted during the runs, so the checks above are
    // not empty.
    EXPECT_FALSE(ReadFile(acted).isEmpty()) << "the other user never got to try";
}

// The restore that replaces a database runs against the real server: a backup file that is cut
// short must leave the existing database as it was.
TEST_F(ToolRunnerTest, AReplacingRestoreKeepsTheDatabaseWhenTheBackupIsIncomplete) {
    // REQUIRE_FIREBIRD gates this test on a Firebird server being available.
    REQUIRE_FIREBIRD();
    fbtest::ServerFolder folder;
    const QString source = folder.File(QStringLiteral("origem.fdb"));
    const QString target = folder.File(QStringLiteral("alvo com espaco.fdb"));
    const QString good = folder.File(QStringLiteral("copia.gbk"));
    const QString cut = folder.File(QStringLiteral("cortada.gbk"));
    fbtest::CreateDatabase(source, 10);
    fbtest::CreateDatabase(target, 3);
    ASSERT_NO_FATAL_FAILURE(
        fbtest::Gbak({QStringLiteral("-b"), QStringLiteral("localhost:") + source, good}));
    const QByteArray whole = ReadFile(good);
    ASSERT_GT(whole.size(), 1000);
    // The cut file keeps the first half of the backup. The size check above makes sure that half
    // is still more than 500 bytes.
    WriteFile(cut, whole.left(whole.size() / 2));

    RunForReal();
    const QString location = QStringLiteral("localhost:") + target;
    EXPECT_EQ(ExecutaLote(QStringLiteral("Iniciando restauracao"),
                          GuardedRestoreSteps(cut, fbtest::User(), fbtest::Password(), true,
                                              location, false, false, false),
                          {}, deps),
              ToolRun::Failed);
    // The cut backup must fail with the failure line and no "Pronto.". The target keeps its 3
    // rows, and no *.verificacao-* file is left in the folder.
    EXPECT_TRUE(output.contains(ToolScriptFailureLine())) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("Pronto.")));
    EXPECT_EQ(fbtest::CountRows(target), 3);
    EXPECT_TRUE(QDir(folder.Path())
                    .entryList({QStringLiteral("*.verificacao-*")}, QDir::Files | QDir::System)
                    .isEmpty());

    // Cleared so that the checks below see only the second run's output.
    output.clear();
    EXPECT_EQ(ExecutaLote(QStringLiteral("Iniciando restauracao"),
                          GuardedRestoreSteps(good, fbtest::User(), fbtest::Password(), true,
                                              location, false, false, false),
                          {}, deps),
              ToolRun::Succeeded);
    EXPECT_FALSE(output.contains(ToolScriptFailureLine())) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Pronto.")));
    // The whole backup replaces the target, which now holds the source's 10 rows.
    EXPECT_EQ(fbtest::CountRows(target), 10);
    EXPECT_TRUE(QDir(folder.Path())
                    .entryList({QStringLiteral("*.verificacao-*")}, QDir::Files | QDir::System)
                    .isEmpty());
}

}  // namespace
