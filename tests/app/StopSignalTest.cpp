// The window program ends on SIGTERM, SIGINT and SIGHUP: idle after it has connected (when the
// client library has put its own handlers in place), while it waits on a server that does not
// answer, and with an operation running, which unwinds before the window closes.
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMdiArea>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/MenuPrin.h"
#include "backup/BackupWindow.h"
#include "backup/DatabaseCopy.h"
#include "platform/CloseWindows.h"
#include "support/Fakes.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/ScriptedCopier.h"
#include "support/SvcProcess.h"

#include "MainWindowSuite.h"

namespace {

class WindowStop : public MainWindowSuite {
protected:
    // The window program of this build in a folder of its own (its settings live beside it),
    // started in a current directory whose Caminho.Ini names `location`.
    void StartWindow(QProcess& window, const QString& location) {
        const QString program = program_.filePath(QStringLiteral("quorvex-backup"));
        if (!QFile::exists(program)) {
            ASSERT_TRUE(
                QFile::copy(fbtest::BuildProgram(QStringLiteral("quorvex-backup")), program));
            QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        WriteAliases(program_.path(), location);
        WriteCaminhoIni(current_.path(), location, fbtest::Password());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("VARDENIX_DIR"), current_.path() + QLatin1Char('/'));
        window.setProcessEnvironment(environment);
        window.setWorkingDirectory(current_.path());
        window.start(program, {});
        ASSERT_TRUE(window.waitForStarted(10000));
    }

    // Whether the process holds a connection to the test database, as the server sees it.
    static bool Connected(qint64 pid) {
        const QString output =
            fbtest::Isql(QStringLiteral("localhost:") + Database(),
                         QStringLiteral("SELECT 'N=' || COUNT(*) FROM MON$ATTACHMENTS WHERE "
                                        "MON$REMOTE_PID = %1;\n")
                             .arg(pid));
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("N=(\\d+)")).match(output);
        return m.hasMatch() && m.captured(1).toInt() > 0;
    }

    // Waits for the end after `signal`; the time it took, or -1.
    static qint64 EndsOn(QProcess& window, int signal) {
        QElapsedTimer timer;
        timer.start();
        fbtest::Signal(window, signal);
        if (!window.waitForFinished(15000)) {
            window.kill();
            window.waitForFinished();
            return -1;
        }
        return timer.elapsed();
    }
};

// Accepts connections into its queue and never answers them.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd_, 4), 0);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int Port() const { return port_; }
    // Whether a connection waits in the queue within `ms`.
    bool Called(int ms) const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

TEST_F(WindowStop, IdleAfterConnectingEndsOnEachStopSignal) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QProcess window;
        StartWindow(window, Database());
        bool connected = false;
        for (int i = 0; i < 100 && !connected && window.state() == QProcess::Running; ++i) {
            QThread::msleep(200);
            connected = Connected(window.processId());
        }
        ASSERT_TRUE(connected) << window.readAllStandardError().toStdString();
        QThread::msleep(300);
        const qint64 took = EndsOn(window, signal);
        EXPECT_GE(took, 0) << "still running after signal " << signal;
        EXPECT_LT(took, 5000);
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(window.exitCode(), 128 + signal);
    }
}

TEST_F(WindowStop, WaitingOnAServerThatDoesNotAnswerEndsAtASecondSignal) {
    // The client library cannot cut a connection still being made, and waits for it; a second
    // signal ends the program without waiting.
    const SilentServer silent;
    QProcess window;
    StartWindow(window, QStringLiteral("127.0.0.1/%1:/nowhere/quorvex.fdb").arg(silent.Port()));
    ASSERT_TRUE(silent.Called(30000)) << window.readAllStandardError().toStdString();
    QThread::msleep(500);
    ASSERT_EQ(window.state(), QProcess::Running);
    fbtest::Signal(window, SIGTERM);
    QThread::msleep(500);
    const qint64 took = EndsOn(window, SIGTERM);
    EXPECT_GE(took, 0) << "still running after two signals";
    EXPECT_LT(took, 3000);
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(window.readAllStandardError().contains("encerrado sem concluir a limpeza"));
}

TEST_F(WindowStop, OperationCutShortUnwindsBeforeTheWindowCloses) {
    // Goes with the test: the library takes no new connection after the cut until it is bound
    // anew.
    fbtest::RealClient client;
    WriteAliases(program_.path(), Database());
    WriteCaminhoIni(current_.path(), Database(), fbtest::Password());
    const MenuPrinDeps deps = Deps(client);
    {
        TMenuPrin menu(deps);
        ASSERT_FALSE(menu.TerminateRequested());
        menu.resize(1024, 700);
        menu.show();
        menu.findChild<QToolButton*>(QStringLiteral("SpBackup"))->click();
        const QPointer<TFBackup> window = menu.MdiArea()->findChild<TFBackup*>();
        ASSERT_FALSE(window.isNull());
        EXPECT_EQ(FBackup, window.data());

        QEventLoop loop;
        bool busyAtStop = false;
        bool busyAtEnd = true;
        QTimer::singleShot(0, &menu, [&] {
            // From the operation's own message processing: what the program does on a signal.
            QTimer::singleShot(0, &menu, [&] {
                busyAtStop = !window.isNull() && window->EmProcessamento();
                client.ShutdownConnections();
                CloseWindowsThen([&] {
                    busyAtEnd = !window.isNull() && window->EmProcessamento();
                    loop.exit(128 + SIGTERM);
                });
            });
            window->BtSweepClick();
        });
        EXPECT_EQ(loop.exec(), 128 + SIGTERM);
        EXPECT_TRUE(busyAtStop);
        EXPECT_FALSE(busyAtEnd);
        EXPECT_FALSE(menu.isVisible());
        // The operation failed, and said so.
        ASSERT_FALSE(messages_.Messages().empty());
        EXPECT_TRUE(messages_.Last().text.contains(QStringLiteral("connection shutdown")))
            << messages_.Last().text.toStdString();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(FBackup, nullptr);
        EXPECT_TRUE(window.isNull());
    }
}
