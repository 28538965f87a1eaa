#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <functional>

#include "backup/BackupTestHelpers.h"
#include "backup/DatabaseCopy.h"
#include "platform/FixedPaths.h"
#include "support/Fakes.h"

namespace {

const QString StopQuestion = QStringLiteral(
    "ATENÇÃO:\rO firebird não foi instalado na pasta padrão, \rvocê terá que parar o serviço "
    "manualmente para continuar.\rPare o serviço do firebird e clique em \"sim\" para "
    "continuar.\rContinuar?");
const QString StartNotice = QStringLiteral(
    "ATENÇÃO:\rO firebird não foi instalado na pasta padrão, \rvocê terá que carregar(Start) o "
    "serviço manualmente para continuar.\rCarregue(Start) o serviço do firebird para utilizar o "
    "sistema.");

// A copier that records what it was asked and fails or succeeds as told.
class ScriptedCopier : public FileCopier {
public:
    CopyResult Copy(const QString& source, const QString& target) override {
        calls.emplace_back(source, target);
        return result;
    }
    CopyResult result{true, QString()};
    std::vector<std::pair<QString, QString>> calls;
};

class DatabaseCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder name without dots: the copy target rule looks for the first one.
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(dir.path().contains(QLatin1Char('.')));
    }
    QString Path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/quorvex-copia-XXXXXX")};
    FakeMessageService messages;
    FakeProcessRunner processes;
    FakeFileSystemProbe files;
    ScriptedCopier copier;
    DatabaseCopyDeps deps{messages, processes, files, copier};
};

TEST_F(DatabaseCopyTest, TheServiceToolIsLaunchedDetachedWhenItExists) {
    files.existingFiles << FixedPaths::ServiceTool();
    EXPECT_TRUE(ParaServicoBanco(deps));
    IniciaServicoBanco(deps);
    ASSERT_EQ(processes.Calls().size(), 2u);
    EXPECT_EQ(processes.Calls()[0].program, FixedPaths::ServiceTool());
    EXPECT_EQ(processes.Calls()[0].arguments, QStringList{QStringLiteral("stop")});
    EXPECT_TRUE(processes.Calls()[0].detached);
    EXPECT_EQ(processes.Calls()[1].arguments, QStringList{QStringLiteral("start")});
    EXPECT_TRUE(processes.Calls()[1].detached);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(DatabaseCopyTest, WithoutTheServiceToolTheUserIsAskedAndTold) {
    for (const int answer : {IDYES, IDNO}) {
        messages.Clear();
        messages.Answer(answer);
        EXPECT_EQ(ParaServicoBanco(deps), answer == IDYES);
        ASSERT_EQ(messages.Messages().size(), 1u);
        EXPECT_EQ(messages.Last().kind, ShownMessage::Kind::Box);
        EXPECT_EQ(messages.Last().caption, QStringLiteral("ATENÇÃO"));
        EXPECT_EQ(messages.Last().flags, 292);
        EXPECT_EQ(messages.Last().text, StopQuestion);
    }
    messages.Clear();
    IniciaServicoBanco(deps);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().flags, 64);
    EXPECT_EQ(messages.Last().caption, QStringLiteral("ATENÇÃO"));
    EXPECT_EQ(messages.Last().text, StartNotice);
    EXPECT_TRUE(processes.Calls().empty());
}

TEST_F(DatabaseCopyTest, ACopyIsMadeBesideTheBackupAndReported) {
    WriteFile(Path(QStringLiteral("BASE.GDB")), QByteArray(300000, 'd'));
    ProgressFileCopier real;
    DatabaseCopyDeps realDeps{messages, processes, files, real};
    CopiaArquivoBanco(Path(QStringLiteral("BASE.GDB")), Path(QStringLiteral("BASE_2012_09_11.gbk")),
                      realDeps);
    EXPECT_EQ(ReadFile(Path(QStringLiteral("BASE_2012_09_11.GDB"))), QByteArray(300000, 'd'));
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().type, MsgDlgType::Information);
    EXPECT_EQ(messages.Last().buttons, mbOK);
    EXPECT_EQ(messages.Last().text, QStringLiteral("Cópia concluída!"));
}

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
    QStringList FolderEntries() const {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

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
    EXPECT_EQ(FolderEntries(), (QStringList{QStringLiteral("a.fdb"), QStringLiteral("b.fdb")}));
}

TEST_F(CopyInChunksTest, ACancelledCopyLeavesNothingAndKeepsAnOldTarget) {
    WriteFile(Path(QStringLiteral("a.fdb")), QByteArray(1000, 'n'));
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
    const CopyResult noSource = CopyInChunks(Path(QStringLiteral("falta.fdb")),
                                             Path(QStringLiteral("b.fdb")), 100, nullptr);
    EXPECT_FALSE(noSource.ok);
    EXPECT_TRUE(noSource.reason.contains(Path(QStringLiteral("falta.fdb"))))
        << noSource.reason.toStdString();
    EXPECT_TRUE(FolderEntries().isEmpty());

    WriteFile(Path(QStringLiteral("a.fdb")), "dados");
    const QString target = Path(QStringLiteral("nao/existe/b.fdb"));
    const CopyResult noFolder = CopyInChunks(Path(QStringLiteral("a.fdb")), target, 100, nullptr);
    EXPECT_FALSE(noFolder.ok);
    EXPECT_TRUE(noFolder.reason.contains(target)) << noFolder.reason.toStdString();

    // A file-size limit makes the writing fail part-way, as a full disk would.
    WriteFile(Path(QStringLiteral("grande.fdb")), QByteArray(200000, 'g'));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 50000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const CopyResult tooBig = CopyInChunks(Path(QStringLiteral("grande.fdb")),
                                           Path(QStringLiteral("c.fdb")), 16384, nullptr);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(tooBig.ok);
    EXPECT_TRUE(tooBig.reason.contains(Path(QStringLiteral("c.fdb"))))
        << tooBig.reason.toStdString();
    EXPECT_EQ(FolderEntries(),
              (QStringList{QStringLiteral("a.fdb"), QStringLiteral("grande.fdb")}));
}

}  // namespace
