// Proven, dated and rotated backups as quorvex-svc shows them, against the real server: a good
// backup's verdict and its table of counts; an unproven one's reasons on standard error; what
// --keep kept and removed in the log line, and the backups dated later than now that it kept;
// the placeholders give the dated name; a terminal gets a
// progress line and a file does not; a proof cut short by a signal leaves nothing unsaid. What the
// jobs guarantee underneath is proved in BackupJobTest.
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>

#include "app/SvcCli.h"
#include "jobs/BackupCounts.h"
#include "jobs/BackupHeader.h"
#include "server/CliRun.h"
#include "server/ProvenBackupSuite.h"
#include "support/Fakes.h"
#include "support/Fifo.h"
#include "support/Firebird.h"
#include "support/Printers.h"
#include "support/SvcProcess.h"
#include "support/Terminal.h"

namespace {

class ProvenBackup : public ProvenBackupSuite {};

}  // namespace

TEST_F(ProvenBackup, AGoodBackupIsProvenAndItsCountsKept) {
    const std::optional<BackupCounts> counts = ReadBackupCounts(CountsFileFor(Good()));
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->backupName, QStringLiteral("good.gbk"));
    EXPECT_EQ(counts->database, Source());
    EXPECT_EQ(counts->size, QFileInfo(Good()).size());
    TableCounts tables = counts->tables;
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, (TableCounts{{QStringLiteral("EMPTY_T"), 0},
                                   {QStringLiteral("ITEMS"), Rows},
                                   {QStringLiteral("NOTES"), 2}}));
    EXPECT_EQ(counts->inactiveIndexes, QStringList{QStringLiteral("ITEMS_NAME_OFF")});
    EXPECT_TRUE(counts->complete);
    EXPECT_TRUE(counts->proven.isValid());

    const CliRun run = Cli({QStringLiteral("verify"), Good()});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("Backup provado: ") + Good() + QLatin1Char('\n')))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral("\\n +2500 +2500  ITEMS\\n"))))
        << run.out.toStdString();
    // One log line ends the run: when, what, the outcome, how long.
    const QStringList lines = run.out.trimmed().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.last().contains(QRegularExpression(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\S* quorvex-svc verify .*good\\.gbk: "
        "provado, 3 tabelas, 2502 registros; \\d+\\.\\d s$"))))
        << lines.last().toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_TRUE(Leftovers(folder_->Path()).isEmpty())
        << Leftovers(folder_->Path()).join(QLatin1Char(' ')).toStdString();
}

TEST_F(ProvenBackup, WithoutACountsFileTheRestoresOwnCountsAreChecked) {
    const QString copy =
        CopyOfGood(QStringLiteral("nocounts.gbk"), QFileInfo(Good()).size(), nullptr);
    const CliRun run = Cli({QStringLiteral("verify"), copy});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Sem arquivo de contagens (%1.counts)").arg(copy)))
        << run.out.toStdString();
    EXPECT_TRUE(
        run.out.contains(QStringLiteral("não foi possível compará-los com os que o backup "
                                        "gravou")));
}

// An unproven backup's verdict, whether its counts file refused it or its restore did: the reasons
// on standard error, the log line last, nothing said to be proven.
TEST_F(ProvenBackup, UnprovenVerdictsGoToStandardErrorWithTheLogLine) {
    const qint64 size = QFileInfo(Good()).size();
    struct Case {
        QString backup;
        QString reason;
    };
    const Case cases[] = {
        {CopyOfGood(QStringLiteral("cli-cut.gbk"), size / 2, nullptr),
         QStringLiteral("A restauração não foi concluída.")},
        {CopyOfGood(QStringLiteral("cli-incomplete.gbk"), size,
                    [](BackupCounts& c) { c.complete = false; }),
         QStringLiteral("o backup não foi concluído")},
    };
    for (const Case& c : cases) {
        const CliRun run = Cli({QStringLiteral("verify"), c.backup});
        EXPECT_EQ(run.code, 1) << c.backup.toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("Backup NÃO provado: ") + c.backup +
                                       QLatin1Char('\n')))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.reason)) << run.err.toStdString();
        EXPECT_TRUE(
            run.err.trimmed()
                .section(QLatin1Char('\n'), -1)
                .contains(QStringLiteral("quorvex-svc verify %1: NÃO provado; ").arg(c.backup)))
            << run.err.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("provado"))) << run.out.toStdString();
    }
}

// What --keep did is in the log line; a backup that failed says it removed nothing, and a
// backup that failed its proof says so first.
TEST_F(ProvenBackup, TheLogLineSaysWhatKeepKeptAndRemoved) {
    const QString folder = NewFolder(QStringLiteral("cli-series"));
    for (int day = 1; day <= 2; ++day) {
        const CliRun run = Cli({QStringLiteral("backup"), Source(),
                                QStringLiteral("%1/Q_2026_12_0%2.gbk").arg(folder).arg(day),
                                QStringLiteral("--keep"), QStringLiteral("1")});
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.trimmed()
                        .section(QLatin1Char('\n'), -1)
                        .contains(QStringLiteral("; mantidos 1, removidos %1; ").arg(day - 1)))
            << run.out.toStdString();
    }
    const CliRun failing =
        Cli({QStringLiteral("backup"), Offline(), folder + QStringLiteral("/Q_2026_12_03.gbk"),
             QStringLiteral("--verify"), QStringLiteral("--keep"), QStringLiteral("1")});
    EXPECT_EQ(failing.code, 1);
    EXPECT_TRUE(
        failing.err.startsWith(QStringLiteral("O backup não foi concluído: a prova falhou.")))
        << failing.err.toStdString();
    EXPECT_TRUE(failing.err.contains(QStringLiteral("FALHOU; nenhum backup antigo foi removido")))
        << failing.err.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("Q_2026_12_02.gbk"),
                           QStringLiteral("Q_2026_12_02.gbk.counts")}));
}

TEST_F(ProvenBackup, PlaceholdersGiveTheDatedName) {
    const QString folder = NewFolder(QStringLiteral("dated"));
    const FixedClock clock(QDateTime(QDate(2026, 3, 1), QTime(7, 5, 9)));
    const CliRun run = RunCli(
        Client(), {QStringLiteral("backup"), Source(), folder + QStringLiteral("/Q_{date}.gbk")},
        true, nullptr, clock);
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(
        run.out.contains(QStringLiteral("quorvex-svc backup %1/Q_2026_03_01.gbk de %2: completo, 3 "
                                        "tabelas")
                             .arg(folder, Source())))
        << run.out.toStdString();
    // The log line is dated by the same clock.
    EXPECT_TRUE(run.out.contains(QStringLiteral("2026-03-01T07:05:09"))) << run.out.toStdString();

    const CliRun timed = RunCli(
        Client(),
        {QStringLiteral("backup"), Source(), folder + QStringLiteral("/Q_{date}_{time}.gbk")}, true,
        nullptr, clock);
    ASSERT_EQ(timed.code, 0) << timed.err.toStdString();
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("Q_*.gbk")}, QDir::Files, QDir::Name),
              QStringList(
                  {QStringLiteral("Q_2026_03_01.gbk"), QStringLiteral("Q_2026_03_01_070509.gbk")}));
}

// The job dates its backups and rotates by the clock it is given: backups made while the clock
// ran ahead are kept out of the count, never at the cost of the real ones, and every run says so.
TEST_F(ProvenBackup, BackupsDatedLaterThanNowAreKeptOutsideTheCountAndSaidToBe) {
    const QString folder = NewFolder(QStringLiteral("ahead"));
    const QString name = folder + QStringLiteral("/Q_{date}.gbk");
    FixedClock clock(QDate(2027, 1, 1));
    auto backup = [&](QDate day) {
        clock.Set(day);
        const CliRun run = RunCli(Client(),
                                  {QStringLiteral("backup"), Source(), name,
                                   QStringLiteral("--keep"), QStringLiteral("2")},
                                  true, nullptr, clock);
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        return run;
    };
    backup(QDate(2027, 1, 1));
    backup(QDate(2027, 1, 2));
    for (int day = 1; day <= 3; ++day) {
        const CliRun run = backup(QDate(2026, 12, day));
        for (const char* ahead : {"Q_2027_01_01.gbk", "Q_2027_01_02.gbk"}) {
            EXPECT_TRUE(run.out.contains(QStringLiteral("Backup com data futura mantido fora da "
                                                        "contagem: %1: feito em ")
                                             .arg(QLatin1String(ahead))))
                << run.out.toStdString();
        }
        EXPECT_TRUE(run.out.contains(QStringLiteral("; mantidos %1, removidos %2; ")
                                         .arg(std::min(day, 2))
                                         .arg(day == 3 ? 1 : 0)))
            << run.out.toStdString();
    }
    EXPECT_EQ(
        QDir(folder).entryList({QStringLiteral("Q_*.gbk")}, QDir::Files, QDir::Name),
        (QStringList{QStringLiteral("Q_2026_12_02.gbk"), QStringLiteral("Q_2026_12_03.gbk"),
                     QStringLiteral("Q_2027_01_01.gbk"), QStringLiteral("Q_2027_01_02.gbk")}));
}

TEST_F(ProvenBackup, ATerminalShowsProgressAndAFileDoesNot) {
    fbtest::Terminal terminal(100);
    const CliRun shown = Cli({QStringLiteral("verify"), Good()}, terminal.stream);
    EXPECT_EQ(shown.code, 0);
    const QString screen = terminal.Take();
    EXPECT_TRUE(screen.contains(
        QRegularExpression(QStringLiteral("\\r0:00:\\d\\d  \\d/2 tabelas  \\d+ registros  "))))
        << screen.toStdString();
    // The line is cleared before the run ends.
    EXPECT_TRUE(screen.endsWith(QStringLiteral("\r\x1b[K"))) << screen.toStdString();

    const CliRun quiet = Cli({QStringLiteral("verify"), Good()});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_FALSE(quiet.err.contains(QLatin1Char('\r')));
    EXPECT_FALSE(quiet.out.contains(QLatin1Char('\r')));
}

TEST_F(ProvenBackup, AProofCutShortByASignalLeavesNothingUnsaid) {
    const QString folder = NewFolder(QStringLiteral("signalled"));
    const QString talkative = folder + QStringLiteral("/talkative.fdb");
    fbtest::CreateTalkativeDatabase(talkative);
    const QString target = folder + QStringLiteral("/cut-short.gbk");
    QProcess svc;
    fbtest::StartSvc(svc, {QStringLiteral("--verbose"), QStringLiteral("backup"), talkative, target,
                           QStringLiteral("--verify")});
    QByteArray seen;
    // The trial restore has created its scratch and is writing records.
    ASSERT_TRUE(fbtest::WaitForOutput(svc, QStringLiteral("restoring data for table"), seen));
    fbtest::Pause(svc);
    fbtest::Signal(svc, SIGTERM);
    fbtest::Resume(svc);
    ASSERT_TRUE(svc.waitForFinished(30000));
    EXPECT_EQ(svc.exitCode(), 128 + SIGTERM);
    const QString errors = QString::fromUtf8(svc.readAllStandardError());
    EXPECT_TRUE(errors.startsWith(QStringLiteral("O backup não foi concluído: a prova falhou.")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("FALHOU"))) << errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(QFileInfo::exists(CountsFileFor(target)));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".a-provar"))) << errors.toStdString();
    // The server may go on restoring after the connection is cut, so a scratch may stay: then
    // the message names it.
    for (const QString& scratch : fbtest::FilesLike(folder, QStringLiteral(".verificacao-"))) {
        EXPECT_TRUE(errors.contains(folder + QLatin1Char('/') + scratch)) << errors.toStdString();
    }
}
