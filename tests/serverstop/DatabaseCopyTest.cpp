// The database copy between a real stop and start of the local server, through its init script.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/DatabaseCopy.h"
#include "platform/FileSystemProbe.h"
#include "platform/FixedPaths.h"
#include "platform/ProcessRunner.h"
#include "support/Fakes.h"
#include "support/Firebird.h"

namespace {

// Row count written into the source database in SetUp; the copy and the original must both report
// exactly this many afterwards, which shows the copy was whole and the original untouched.
constexpr int Rows = 250;

// A folder the server can use, with a dot in its name as Debian's own data folder has.
QString DottedFolder(const fbtest::ServerFolder& parent, const QString& name) {
    const QString path = parent.File(name);
    EXPECT_TRUE(QDir().mkpath(path));
    // Mode 0777 lets the server process, running as its own user, create and read files here;
    // chmod is not subject to the umask that mkpath applies.
    chmod(QFile::encodeName(path).constData(), 0777);
    return path;
}

// Runs the service tool as the user nobody, as an operator without the rights to stop the
// server would.
class RunnerWithoutRights : public PosixProcessRunner {
public:
    std::optional<int> RunForExitStatus(const QString& program,
                                        const QStringList& arguments) override {
        // Runs setpriv with real and effective user and group set to 65534 and supplementary
        // groups cleared, then the requested program and its arguments, so the exit status seen is
        // that of the program run without rights.
        return PosixProcessRunner::RunForExitStatus(
            QStringLiteral("/usr/bin/setpriv"),
            QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                        QStringLiteral("--clear-groups"), program} +
                arguments);
    }
};

class DatabaseCopyServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both checks skip the test before any folder or database is made.
        REQUIRE_FIREBIRD();
        if (!QFileInfo(FixedPaths::ServiceTool()).isExecutable()) {
            GTEST_SKIP() << "no init script at " << FixedPaths::ServiceTool().toStdString();
        }
        data = DottedFolder(folder, QStringLiteral("3.0"));
        copies = DottedFolder(folder, QStringLiteral(".copias"));
        database = data + QStringLiteral("/quorvex.fdb");
        fbtest::CreateDatabase(database, Rows);
    }

    fbtest::KeepsServerRunning keepsServerRunning;
    fbtest::ServerFolder folder;
    QString data;
    QString copies;
    QString database;
    FakeMessageService messages;
    PosixFileSystemProbe files;
    ProgressFileCopier copier;
};

TEST_F(DatabaseCopyServerTest, TheCopyIsMadeWhileTheServerIsDownAndHoldsTheSameRows) {
    PosixProcessRunner processes;
    // The deps bundle holds references to the fixture's members and to this local runner, so both
    // must outlive every call made with it.
    const DatabaseCopyDeps deps{messages, processes, files, copier};  // the real server probe
    const QString backup = copies + QStringLiteral("/Quorvex_2024_03_05.gbk");

    // The stop must succeed before the copy; on failure every collected message is printed, joined
    // by '|'.
    ASSERT_TRUE(ParaServicoBanco(deps)) << messages.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(fbtest::ServerAnswers()) << "the copy would read an open database";
    CopiaArquivoBanco(database, backup, deps);
    IniciaServicoBanco(deps);

    EXPECT_TRUE(fbtest::ServerAnswers());
    EXPECT_EQ(messages.Texts(), QStringList{QStringLiteral("Cópia concluída!")});
    // The copy is found under the backup's name with its .gbk extension replaced by .fdb.
    const QString copy = copies + QStringLiteral("/Quorvex_2024_03_05.fdb");
    ASSERT_TRUE(QFileInfo::exists(copy));
    fbtest::ShareWithTests(copy);
    EXPECT_EQ(fbtest::CountRows(copy), Rows);
    EXPECT_EQ(fbtest::CountRows(database), Rows);
}

TEST_F(DatabaseCopyServerTest, AStopRefusedForLackOfRightsMeansNoCopy) {
    // Switching to another user through setpriv works only when running as root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can run the stop as another user";
    }
    RunnerWithoutRights processes;
    const DatabaseCopyDeps deps{messages, processes, files, copier};

    EXPECT_FALSE(ParaServicoBanco(deps));
    EXPECT_TRUE(fbtest::ServerAnswers());
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Last().type, MsgDlgType::Error);
    // Only the start and the end of the text are checked, since the exit code the init script
    // gives in between is not fixed.
    EXPECT_TRUE(messages.Last().text.startsWith(
        QStringLiteral("Não foi possível parar o serviço do firebird: o comando "
                       "\"/etc/init.d/firebird3.0 stop\" terminou com o código ")))
        << messages.Last().text.toStdString();
    EXPECT_TRUE(messages.Last().text.endsWith(
        QStringLiteral("\rA cópia do banco de dados não foi feita.")));
}

}  // namespace
