// Accented names reach the server as the file system spells them: a dated backup
// "Cópias/Cópia_{date}.gbk", proved and then restored into "Cópias/Restauração.fdb", by
// quorvex-svc run in the bare C locale (as from cron), in which the client library would otherwise
// refuse every such name. The server itself must run in a UTF-8 locale, as the test command starts
// it; one started otherwise cannot open such a name at all, so this test starts it anew (and runs
// alone for that).
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "jobs/BackupCounts.h"
#include "jobs/DatabaseState.h"
#include "services/DatabaseFile.h"
#include "support/Firebird.h"
#include "support/SvcProcess.h"

namespace {

constexpr int Rows = 1500;

struct SvcRun {
    int code = -1;
    QString out;
    QString err;
};

SvcRun RunSvcInCLocale(const QStringList& arguments) {
    QProcess svc;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ISC_USER"), fbtest::User());
    environment.insert(QStringLiteral("ISC_PASSWORD"), fbtest::Password());
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    svc.setProcessEnvironment(environment);
    svc.start(fbtest::BuildProgram(QStringLiteral("quorvex-svc")), arguments);
    EXPECT_TRUE(svc.waitForFinished(300000));
    return {svc.exitCode(), QString::fromUtf8(svc.readAllStandardOutput()),
            QString::fromUtf8(svc.readAllStandardError())};
}

QString Location(const QString& path) {
    return QStringLiteral("localhost:") + path;
}

// Whether the server looks for a file under an accented name at all, rather than refusing the
// name.
bool ServerTakesAccentedNames(ClientBinding& client, const QString& folder) {
    try {
        return !DropDatabaseIfPresent(client, Location(folder + QStringLiteral("/sonda_ç.fdb")),
                                      fbtest::User(), fbtest::Password());
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace

TEST(AccentedNames, ADatedBackupInAnAccentedFolderBacksUpProvesAndRestores) {
    REQUIRE_FIREBIRD();
    const fbtest::KeepsServerRunning keep;
    const fbtest::ServerFolder folder;
    fbtest::RealClient client;
    const QString copies = folder.File(QStringLiteral("Cópias"));
    ASSERT_TRUE(QDir().mkdir(copies));
    QFile::setPermissions(
        copies, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    if (!ServerTakesAccentedNames(client, copies)) {
        // Started in the bare C locale before the test command gave it a UTF-8 one.
        fbtest::StopServer();
        fbtest::StartServer();
        ASSERT_TRUE(ServerTakesAccentedNames(client, copies))
            << "the server cannot open accented names: it must run in a UTF-8 locale";
    }
    const QString database = folder.File(QStringLiteral("origem.fdb"));
    fbtest::CreateDatabase(database, Rows);

    auto dated = [&](const QDate& date) {
        return copies +
               QStringLiteral("/Cópia_%1.gbk").arg(date.toString(QStringLiteral("yyyy_MM_dd")));
    };
    const QDate day = QDate::currentDate();
    const SvcRun backup =
        RunSvcInCLocale({QStringLiteral("backup"), database,
                         copies + QStringLiteral("/Cópia_{date}.gbk"), QStringLiteral("--verify")});
    EXPECT_EQ(backup.code, 0) << backup.err.toStdString();
    // The run may have passed midnight.
    const QString file = QFileInfo::exists(dated(day)) ? dated(day) : dated(QDate::currentDate());
    EXPECT_TRUE(backup.out.contains(QStringLiteral("completo e provado")))
        << backup.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".counts")));

    const QString restored = copies + QStringLiteral("/Restauração.fdb");
    const SvcRun restore = RunSvcInCLocale({QStringLiteral("restore"), file, restored});
    EXPECT_EQ(restore.code, 0) << restore.err.toStdString();
    const TableCounts rows = {{QStringLiteral("ITEMS"), Rows}};
    EXPECT_EQ(CountTableRecords(client, Location(restored), fbtest::User(), fbtest::Password()),
              rows);

    const SvcRun verify = RunSvcInCLocale({QStringLiteral("verify"), file});
    EXPECT_EQ(verify.code, 0) << verify.err.toStdString();
}
