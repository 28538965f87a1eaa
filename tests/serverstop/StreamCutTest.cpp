// A streamed backup cut in the middle: the server stopped, the server killed, this program's
// connections shut down from another thread, the database shut down under the backup. Each time
// the stream fails with the server's or the connection's error instead of looking complete, and
// nothing is left under the final name or a temporary one.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <thread>

#include "jobs/BackupFileStreams.h"
#include "services/ServiceStreams.h"
#include "support/Firebird.h"

namespace {

// Calls `cut` once, when the first bytes have arrived, and passes every piece on.
class CuttingSink : public ByteSink {
public:
    CuttingSink(ByteSink& next, std::function<void()> cut) : next_(next), cut_(std::move(cut)) {}
    void Write(const char* data, qsizetype size) override {
        next_.Write(data, size);
        received += size;
        if (cut_) {
            const auto cut = std::move(cut_);
            cut_ = nullptr;
            cut();
        }
    }
    qint64 received = 0;

private:
    ByteSink& next_;
    std::function<void()> cut_;
};

void Gfix(const QStringList& arguments) {
    QProcess gfix;
    gfix.setProcessChannelMode(QProcess::MergedChannels);
    gfix.start(QStringLiteral("/usr/bin/gfix"),
               QStringList{QStringLiteral("-user"), fbtest::User(), QStringLiteral("-password"),
                           fbtest::Password()} +
                   arguments);
    ASSERT_TRUE(gfix.waitForFinished(60000));
    ASSERT_EQ(gfix.exitCode(), 0) << gfix.readAll().toStdString();
}

}  // namespace

TEST(StreamCut, CutStreamsFailAndLeaveNoFile) {
    REQUIRE_FIREBIRD();
    const fbtest::KeepsServerRunning keep;
    const fbtest::ServerFolder folder;
    const QString database = folder.File(QStringLiteral("source.fdb"));
    // About 7 MB of backup: far more than the server holds for a reader that pauses.
    fbtest::CreateDatabase(database, 150000);
    const QString location = QStringLiteral("localhost:") + database;

    // The thread that cuts the connections; joined before its binding goes.
    std::thread cutter;
    struct Case {
        const char* name;
        std::function<void(ClientBinding&)> cut;
    };
    const std::vector<Case> cases = {
        {"server stopped", [](ClientBinding&) { fbtest::StopServer(); }},
        {"server killed", [](ClientBinding&) { fbtest::KillServer(); }},
        {"connections shut down from another thread",
         [&cutter](ClientBinding& client) {
             // While this thread goes on reading, as a stop signal's thread would.
             cutter = std::thread([&client] {
                 QThread::msleep(30);
                 client.ShutdownConnections();
             });
         }},
        {"database shut down under the backup",
         [location](ClientBinding&) {
             Gfix({QStringLiteral("-shut"), QStringLiteral("full"), QStringLiteral("-force"),
                   QStringLiteral("0"), location});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fbtest::StartServer();
        QTemporaryDir local;
        const QString file = local.filePath(QStringLiteral("cut.gbk.zst"));
        qint64 received = 0;
        {
            fbtest::RealClient client;
            TIBBackupService backup(client);
            backup.SetServerName(QStringLiteral("localhost"));
            backup.SetProtocol(TProtocol::TCP);
            backup.Params().SetValue(QStringLiteral("user_name"), fbtest::User());
            backup.Params().SetValue(QStringLiteral("password"), fbtest::Password());
            backup.DatabaseName = database;
            BackupFileWriter writer(file);
            CuttingSink sink(writer, [&] { c.cut(client); });
            try {
                StreamBackup(backup, sink);
                ADD_FAILURE() << "a cut stream passed as complete after " << sink.received
                              << " bytes";
            } catch (const EIBInterBaseError& e) {
                // The server's or the connection's own words.
                EXPECT_FALSE(e.Message().isEmpty());
                EXPECT_NE(e.ServerErrorCode, 0);
                std::cerr << c.name << ": " << e.what() << " (" << e.ServerErrorCode << ") after "
                          << sink.received << " bytes\n";
            }
            received = sink.received;
            EXPECT_FALSE(backup.Active());
            if (cutter.joinable()) {
                cutter.join();
            }
        }
        EXPECT_GT(received, 0);
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_TRUE(
            QDir(local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        if (std::string(c.name).starts_with("database")) {
            Gfix({QStringLiteral("-online"), location});
        }
    }
    fbtest::StartServer();
    EXPECT_TRUE(fbtest::ServerAnswers());
}
