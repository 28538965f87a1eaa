/*
 * Tests the database-copy routines: stopping and starting the Firebird service with the service
 * tool and then waiting on a ServerProbe, asking or telling the user when that tool is missing,
 * probing a port, copying the database file beside a backup path, and CopyInChunks' progress,
 * cancel and failure handling. Fakes record process calls, messages and file checks;
 * ScriptedServer plays the server and ScriptedCopier plays the copier. DatabaseCopyDeps bundles
 * them with short waits, so a probe that never changes ends its wait quickly. Real files are
 * written only in a temporary folder whose path has no dot, and the port test opens a real
 * loopback socket.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <functional>
#include <optional>

#include "backup/BackupTestHelpers.h"
#include "backup/DatabaseCopy.h"
#include "platform/FixedPaths.h"
#include "support/Fakes.h"
#include "support/ScriptedCopier.h"

namespace {

// The shown text separates its lines with '\r'. This exact text must be shown when a stop is
// needed and the service tool is missing.
const QString StopQuestion = QStringLiteral(
    "ATENÇÃO:\rO firebird não foi instalado na pasta padrão, \rvocê terá que parar o serviço "
    "manualmente para continuar.\rPare o serviço do firebird e clique em \"sim\" para "
    "continuar.\rContinuar?");
// The notice shown instead of starting the service when the service tool is missing; it asks
// nothing.
const QString StartNotice = QStringLiteral(
    "ATENÇÃO:\rO firebird não foi instalado na pasta padrão, \rvocê terá que carregar(Start) o "
    "serviço manualmente para continuar.\rCarregue(Start) o serviço do firebird para utilizar o "
    "sistema.");

// Starts with '\r' because it is always appended after another sentence.
const QString NoCopy = QStringLiteral("\rA cópia do banco de dados não foi feita.");
const QString StartIt =
    QStringLiteral("Carregue(Start) o serviço do firebird para utilizar o sistema.");

// A server that answers as scripted, one answer per question; the last one holds.
class ScriptedServer : public ServerProbe {
public:
    // Each call is counted and takes the next scripted answer. Once the queue is empty the last
    // answer repeats, so {true, true, false} answers twice and then never again. Before any
    // script, last starts as true, so the server answers.
    bool Answers() override {
        ++asked;
        if (!answers.empty()) {
            last = answers.front();
            answers.pop_front();
        }
        return last;
    }
    // Replaces the queue and resets the count, so asked covers only the calls made after this
    // script.
    void Script(std::initializer_list<bool> next) {
        answers.assign(next.begin(), next.end());
        asked = 0;
    }
    std::deque<bool> answers;
    bool last = true;
    int asked = 0;
};

class DatabaseCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder name without dots: the copy target rule looks for the first one.
        ASSERT_TRUE(dir.isValid());
        // The copy target is cut at the first dot of the whole path, so a dot in the folder name
        // would move the cut into the folder.
        ASSERT_FALSE(dir.path().contains(QLatin1Char('.')));
    }
    // Joins the name onto the temporary folder with '/'.
    QString Path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

    // The name template has no dot and ends in XXXXXX, which QTemporaryDir replaces with random
    // characters.
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/quorvex-copia-XXXXXX")};
    FakeMessageService messages;
    FakeProcessRunner processes;
    FakeFileSystemProbe files;
    ScriptedCopier copier;
    ScriptedServer server;
    // Short waits: a server that never changes is given up on at once.
    DatabaseCopyDeps deps{messages,
                          processes,
                          files,
                          copier,
                          &server,
                          {std::chrono::milliseconds(30), std::chrono::milliseconds(30),
                           std::chrono::milliseconds(1)}};
};

struct ServiceCase {
    const char* name;
    std::optional<int> exitStatus;  // nothing: the tool could not be started
    // Probe answers scripted for the waits that follow the tool's exit.
    std::initializer_list<bool> answers;
    // What ParaServicoBanco is expected to return; for a start, it only decides whether the ask
    // count is checked.
    bool goesAhead;
    QString told;  // empty: nothing is said
};

// Starts each case from a fresh fake, then scripts either the tool's exit status or a failure to
// start it.
void ScriptTheTool(FakeProcessRunner& processes, const ServiceCase& c) {
    processes = FakeProcessRunner();
    if (c.exitStatus) {
        processes.ExitStatus(*c.exitStatus);
    } else {
        processes.Result(false);
    }
}

TEST_F(DatabaseCopyTest, TheStopIsWaitedForAndTheServerMustHaveGoneQuiet) {
    const QString stop = QStringLiteral("\"/etc/init.d/firebird3.0 stop\"");
    const QString notStopped = QStringLiteral(
                                   "Não foi possível parar o serviço do firebird: o "
                                   "comando ") +
                               stop;
    // In stopped, the probe answers twice and then goes quiet, so the wait asks three times before
    // going ahead. A tool that exits 0 while the server still answers is still refused.
    const ServiceCase cases[] = {
        {"stopped", 0, {true, true, false}, true, QString()},
        {"still answering",
         0,
         {true},
         false,
         QStringLiteral("O serviço do firebird foi parado, mas o servidor ainda responde.") +
             NoCopy},
        // A stop refused for lack of rights leaves the server running.
        {"refused",
         1,
         {true},
         false,
         notStopped + QStringLiteral(" terminou com o código 1.") + NoCopy},
        {"refused, server down",
         4,
         {false},
         false,
         notStopped + QStringLiteral(" terminou com o código 4.") + NoCopy +
             QStringLiteral("\rO servidor do firebird não está respondendo. ") + StartIt},
        {"not started",
         std::nullopt,
         {true},
         false,
         notStopped + QStringLiteral(" não pôde ser executado.") + NoCopy},
    };
    // Listing the tool as present makes the code run it instead of asking the user, as the next
    // tests do.
    files.existingFiles << FixedPaths::ServiceTool();
    for (const ServiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.Clear();
        ScriptTheTool(processes, c);
        server.Script(c.answers);

        // Exactly one non-detached call to the tool with the single argument stop: the code waits
        // for the tool to exit before probing.
        EXPECT_EQ(ParaServicoBanco(deps), c.goesAhead);
        ASSERT_EQ(processes.Calls().size(), 1u);
        EXPECT_EQ(processes.Calls()[0].program, FixedPaths::ServiceTool());
        EXPECT_EQ(processes.Calls()[0].arguments, QStringList{QStringLiteral("stop")});
        EXPECT_FALSE(processes.Calls()[0].detached);
        if (c.goesAhead) {
            EXPECT_EQ(server.asked, 3) << "asked until it no longer answered";
        }
        // On success nothing is shown; every failure shows one Error box with an OK button and the
        // exact text.
        if (c.told.isEmpty()) {
            EXPECT_TRUE(messages.Messages().empty());
        } else {
            ASSERT_EQ(messages.Messages().size(), 1u);
            EXPECT_EQ(messages.Last().type, MsgDlgType::Error);
            EXPECT_EQ(messages.Last().buttons, mbOK);
            EXPECT_EQ(messages.Last().text, c.told);
        }
    }
}

TEST_F(DatabaseCopyTest, TheStartIsWaitedForAndTheServerMustAnswer) {
    const QString notStarted = QStringLiteral(
        "Não foi possível carregar(Start) o serviço do "
        "firebird: o comando \"/etc/init.d/firebird3.0 "
        "start\"");
    const ServiceCase cases[] = {
        {"answers", 0, {false, false, true}, true, QString()},
        {"never answers",
         0,
         {false},
         false,
         QStringLiteral("O serviço do firebird foi carregado(Start), mas o servidor não "
                        "responde.\r") +
             StartIt},
        {"refused",
         2,
         {false},
         false,
         notStarted + QStringLiteral(" terminou com o código 2.\r") + StartIt},
        {"not started",
         std::nullopt,
         {false},
         false,
         notStarted + QStringLiteral(" não pôde ser executado.\r") + StartIt},
    };
    files.existingFiles << FixedPaths::ServiceTool();
    for (const ServiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.Clear();
        ScriptTheTool(processes, c);
        server.Script(c.answers);

        // The start returns nothing to check, so its outcome is seen only through the process
        // call, the ask count and the messages.
        IniciaServicoBanco(deps);
        ASSERT_EQ(processes.Calls().size(), 1u);
        EXPECT_EQ(processes.Calls()[0].program, FixedPaths::ServiceTool());
        EXPECT_EQ(processes.Calls()[0].arguments, QStringList{QStringLiteral("start")});
        EXPECT_FALSE(processes.Calls()[0].detached);
        if (c.goesAhead) {
            EXPECT_EQ(server.asked, 3) << "asked until it answered";
        }
        if (c.told.isEmpty()) {
            EXPECT_TRUE(messages.Messages().empty());
        } else {
            ASSERT_EQ(messages.Messages().size(), 1u);
            EXPECT_EQ(messages.Last().type, MsgDlgType::Error);
            EXPECT_EQ(messages.Last().text, c.told);
        }
    }
}

// The fixture is built anew for this test and the tool is not listed in existingFiles, so the code
// must ask the user instead of running it.
TEST_F(DatabaseCopyTest, WithoutTheServiceToolTheUserIsAskedAndTold) {
    const struct {
        const char* name;
        int answer;
        bool serverAnswers;
        bool goesAhead;
    } cases[] = {
        {"stopped by hand", IDYES, false, true},
        {"said stopped, still answers", IDYES, true, false},
        {"not stopped", IDNO, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.Clear();
        messages.Answer(c.answer);
        server.Script({c.serverAnswers});
        EXPECT_EQ(ParaServicoBanco(deps), c.goesAhead);
        ASSERT_GE(messages.Messages().size(), 1u);
        const ShownMessage& question = messages.Messages()[0];
        EXPECT_EQ(question.kind, ShownMessage::Kind::Box);
        EXPECT_EQ(question.caption, QStringLiteral("ATENÇÃO"));
        // The exact flag value of the question box is pinned here, along with its caption and
        // text.
        EXPECT_EQ(question.flags, 292);
        EXPECT_EQ(question.text, StopQuestion);
        // Yes is only believed if the probe is quiet; if the server still answers, a second Error
        // message follows and the copy does not go ahead.
        if (c.answer == IDYES && c.serverAnswers) {
            ASSERT_EQ(messages.Messages().size(), 2u);
            EXPECT_EQ(messages.Last().type, MsgDlgType::Error);
            EXPECT_EQ(messages.Last().text,
                      QStringLiteral("O servidor do firebird ainda responde.") + NoCopy);
        } else {
            EXPECT_EQ(messages.Messages().size(), 1u);
        }
        // After a No, the server is never probed.
        if (c.answer == IDNO) {
            EXPECT_EQ(server.asked, 0);
        }
    }
    // Without the tool a start only shows a notice; no process is run.
    messages.Clear();
    IniciaServicoBanco(deps);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().flags, 64);
    EXPECT_EQ(messages.Last().caption, QStringLiteral("ATENÇÃO"));
    EXPECT_EQ(messages.Last().text, StartNotice);
    EXPECT_TRUE(processes.Calls().empty());
}

TEST_F(DatabaseCopyTest, ThePortProbeTellsAListeningPortFromAClosedOne) {
    const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in address is zero, so the system picks a free port, and getsockname reads back
    // which one.
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    EXPECT_TRUE(PortServerProbe(QStringLiteral("127.0.0.1"), port).Answers());
    // Once the socket is closed, a connection to the same port is refused, so the probe must
    // report no answer.
    close(listening);
    EXPECT_FALSE(PortServerProbe(QStringLiteral("127.0.0.1"), port).Answers());
    // Names under .invalid are reserved and never resolve, so a lookup failure must also count as
    // no answer.
    EXPECT_FALSE(PortServerProbe(QStringLiteral("no-such-host.invalid"), port).Answers());
}

// The copy target is the backup path up to its first dot plus the database's extension, so the
// .gbk backup name gives a .GDB copy beside it, and the real copier writes the 300000 bytes there.
TEST_F(DatabaseCopyTest, ACopyIsMadeBesideTheBackupAndReported) {
    WriteFile(Path(QStringLiteral("BASE.GDB")), QByteArray(300000, 'd'));
    ProgressFileCopier real;
    // Uses the real copier and passes no server probe.
    DatabaseCopyDeps realDeps{messages, processes, files, real};
    CopiaArquivoBanco(Path(QStringLiteral("BASE.GDB")), Path(QStringLiteral("BASE_2012_09_11.gbk")),
                      realDeps);
    EXPECT_EQ(ReadFile(Path(QStringLiteral("BASE_2012_09_11.GDB"))), QByteArray(300000, 'd'));
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().type, MsgDlgType::Information);
    EXPECT_EQ(messages.Last().buttons, mbOK);
    EXPECT_EQ(messages.Last().text, QStringLiteral("Cópia concluída!"));
}

// The copier's reason is appended after the not-made sentence, and the copier receives x.GDB,
// built from x.gbk and the .GDB source.
TEST_F(DatabaseCopyTest, AFailedCopyIsReportedAsNotMade) {
    copier.result = {false, QStringLiteral("Disco cheio.")};
    CopiaArquivoBanco(QStringLiteral("C:\\DADOS\\BASE.GDB"), Path(QStringLiteral("x.gbk")), deps);
    ASSERT_EQ(copier.calls.size(), 1u);
    EXPECT_EQ(copier.calls[0].first, QStringLiteral("C:\\DADOS\\BASE.GDB"));
    EXPECT_EQ(copier.calls[0].second, Path(QStringLiteral("x.GDB")));
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().type, MsgDlgType::Error);
    EXPECT_EQ(messages.Last().buttons, mbOK);
    EXPECT_EQ(messages.Last().text,
              QStringLiteral("A cópia do banco de dados não foi feita.\rDisco cheio."));
}

// base.gbk with base.fdb gives base.fdb, the database itself, so the copy is refused before the
// copier is called and the file keeps its content.
TEST_F(DatabaseCopyTest, ACopyThatWouldReplaceTheDatabaseItselfIsRefused) {
    const QString database = Path(QStringLiteral("base.fdb"));
    WriteFile(database, "dados");
    CopiaArquivoBanco(database, Path(QStringLiteral("base.gbk")), deps);
    EXPECT_TRUE(copier.calls.empty());
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().type, MsgDlgType::Error);
    EXPECT_EQ(messages.Last().text, QStringLiteral("A cópia do banco de dados não foi feita.\r"
                                                   "O destino \"") +
                                        database +
                                        QStringLiteral("\" é o próprio banco de dados."));
    EXPECT_EQ(ReadFile(database), QByteArray("dados"));
}

// x.GDB already exists, so a Confirmation with Yes and No naming it comes first. No leaves the
// file alone and reports an Error; Yes copies and reports Information.
TEST_F(DatabaseCopyTest, AnExistingTargetIsReplacedOnlyWhenTheUserAgrees) {
    const QString target = Path(QStringLiteral("x.GDB"));
    WriteFile(target, "antigo");
    for (const int answer : {mrNo, mrYes}) {
        messages.Clear();
        copier.calls.clear();
        messages.Answer(answer);
        CopiaArquivoBanco(QStringLiteral("/dados/BASE.GDB"), Path(QStringLiteral("x.gbk")), deps);
        ASSERT_EQ(messages.Messages().size(), 2u);
        EXPECT_EQ(messages.Messages()[0].type, MsgDlgType::Confirmation);
        EXPECT_EQ(messages.Messages()[0].buttons, mbYes | mbNo);
        EXPECT_TRUE(messages.Messages()[0].text.contains(target));
        EXPECT_EQ(copier.calls.size(), answer == mrYes ? 1u : 0u);
        EXPECT_EQ(messages.Last().type,
                  answer == mrYes ? MsgDlgType::Information : MsgDlgType::Error);
    }
}

class CopyInChunksTest : public DatabaseCopyTest {
protected:
    // Hidden and system entries are listed too, so any leftover file is counted, whatever its
    // name.
    QStringList FolderEntries() const {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

// 100 bytes in chunks of 7 make 14 full chunks (98 bytes) plus one chunk of 2, so progress is
// reported 15 times, from 7 up to 100, and total is 100 each time.
TEST_F(CopyInChunksTest, CopiesInChunksReportingProgress) {
    QByteArray data;
    for (int i = 0; i < 100; ++i) {
        data.append(static_cast<char>(i));
    }
    WriteFile(Path(QStringLiteral("a.fdb")), data);
    std::vector<int64_t> seen;
    const CopyResult result =
        CopyInChunks(Path(QStringLiteral("a.fdb")), Path(QStringLiteral("b.fdb")), 7,
                     [&](int64_t done, int64_t total) {
                         EXPECT_EQ(total, 100);
                         seen.push_back(done);
                         return true;
                     });
    EXPECT_TRUE(result.ok) << result.reason.toStdString();
    EXPECT_EQ(ReadFile(Path(QStringLiteral("b.fdb"))), data);
    ASSERT_EQ(seen.size(), 15u);
    EXPECT_EQ(seen.front(), 7);
    EXPECT_EQ(seen.back(), 100);
    // Only the source and the finished copy remain; no other file is left in the folder.
    EXPECT_EQ(FolderEntries(), (QStringList{QStringLiteral("a.fdb"), QStringLiteral("b.fdb")}));
}

TEST_F(CopyInChunksTest, ACancelledCopyLeavesNothingAndKeepsAnOldTarget) {
    WriteFile(Path(QStringLiteral("a.fdb")), QByteArray(1000, 'n'));
    // First with no target present, then with an old target that must survive the cancel.
    for (const bool oldTarget : {false, true}) {
        if (oldTarget) {
            WriteFile(Path(QStringLiteral("b.fdb")), "antigo");
        }
        int chunks = 0;
        const CopyResult result =
            CopyInChunks(Path(QStringLiteral("a.fdb")), Path(QStringLiteral("b.fdb")), 100,
                         [&](int64_t, int64_t) { return ++chunks < 3; });
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.reason, QStringLiteral("A cópia foi cancelada."));
        EXPECT_EQ(chunks, 3);
        if (oldTarget) {
            EXPECT_EQ(ReadFile(Path(QStringLiteral("b.fdb"))), QByteArray("antigo"));
            EXPECT_EQ(FolderEntries(),
                      (QStringList{QStringLiteral("a.fdb"), QStringLiteral("b.fdb")}));
        } else {
            EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("a.fdb")});
        }
    }
}

TEST_F(CopyInChunksTest, FailuresNameTheFileAndTheReason) {
    // A null progress callback is accepted.
    const CopyResult noSource = CopyInChunks(Path(QStringLiteral("falta.fdb")),
                                             Path(QStringLiteral("b.fdb")), 100, nullptr);
    EXPECT_FALSE(noSource.ok);
    EXPECT_TRUE(noSource.reason.contains(Path(QStringLiteral("falta.fdb"))))
        << noSource.reason.toStdString();
    // A missing source leaves no file behind.
    EXPECT_TRUE(FolderEntries().isEmpty());

    WriteFile(Path(QStringLiteral("a.fdb")), "dados");
    // The target's folder does not exist, so opening it fails, and the reason must name the target
    // path.
    const QString target = Path(QStringLiteral("nao/existe/b.fdb"));
    const CopyResult noFolder = CopyInChunks(Path(QStringLiteral("a.fdb")), target, 100, nullptr);
    EXPECT_FALSE(noFolder.ok);
    EXPECT_TRUE(noFolder.reason.contains(target)) << noFolder.reason.toStdString();

    // A file-size limit makes the writing fail part-way, as a full disk would.
    WriteFile(Path(QStringLiteral("grande.fdb")), QByteArray(200000, 'g'));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that passing the limit makes the write fail with an error instead of
    // ending the test process.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // With a 50000-byte limit and 16384-byte chunks, three chunks (49152 bytes) fit and the fourth
    // goes past the limit.
    small.rlim_cur = 50000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const CopyResult tooBig = CopyInChunks(Path(QStringLiteral("grande.fdb")),
                                           Path(QStringLiteral("c.fdb")), 16384, nullptr);
    // The old limit and handler are restored before any check, so a failing check cannot leave
    // them in force.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(tooBig.ok);
    EXPECT_TRUE(tooBig.reason.contains(Path(QStringLiteral("c.fdb"))))
        << tooBig.reason.toStdString();
    // The partly written c.fdb must be gone, leaving only the two source files.
    EXPECT_EQ(FolderEntries(),
              (QStringList{QStringLiteral("a.fdb"), QStringLiteral("grande.fdb")}));
}

}  // namespace
