// Proven, dated and rotated backups through quorvex-svc against the real server: a good backup
// verifies; a cut one, one whose restore leaves the database offline and one whose counts file
// disagrees with it fail with their reasons; a backup that fails its proof takes no name; --keep
// leaves the newest of a series and never touches anything else; the placeholders give the dated
// name; a terminal gets a progress line and a file does not.
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "app/SvcCli.h"
#include "jobs/BackupCounts.h"
#include "jobs/BackupHeader.h"
#include "server/CliRun.h"
#include "support/Fakes.h"
#include "support/Fifo.h"
#include "support/Firebird.h"
#include "support/Printers.h"
#include "support/RealServerSuite.h"
#include "support/SvcProcess.h"
#include "support/Terminal.h"

namespace {

constexpr int Rows = 2500;

class ProvenBackup : public RealServerSuite {
protected:
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        // Two tables with records, an empty one, and an index its user made inactive, which
        // every restore of its backup keeps inactive.
        fbtest::CreateDatabase(Source(), Rows);
        fbtest::Isql(QStringLiteral("localhost:") + Source(), QStringLiteral(R"(
CREATE TABLE NOTES (ID INTEGER);
CREATE TABLE EMPTY_T (X INTEGER);
CREATE INDEX ITEMS_NAME_OFF ON ITEMS (NAME);
COMMIT;
ALTER INDEX ITEMS_NAME_OFF INACTIVE;
INSERT INTO NOTES VALUES (1);
INSERT INTO NOTES VALUES (2);
COMMIT;
)"));
        // An expression index whose function fails once a FLAG row exists: made while FLAG was
        // empty, so the database works, but the restore rebuilds the index after restoring FLAG,
        // fails, and leaves the database offline.
        fbtest::Isql(QStringLiteral("localhost:") + Offline(), QStringLiteral(R"(
CREATE TABLE FLAG (X INTEGER);
CREATE TABLE ITEMS (ID INTEGER);
SET TERM ^;
CREATE FUNCTION GUARD (I INTEGER) RETURNS INTEGER DETERMINISTIC AS
DECLARE N INTEGER;
BEGIN
  SELECT COUNT(*) FROM FLAG INTO :N;
  RETURN I / (1 - N);
END^
SET TERM ;^
COMMIT;
INSERT INTO ITEMS VALUES (1);
COMMIT;
CREATE INDEX IX_GUARD ON ITEMS COMPUTED BY (GUARD(ID));
COMMIT;
INSERT INTO FLAG VALUES (1);
COMMIT;
)"),
                     true);
        ASSERT_EQ(
            Cli({QStringLiteral("backup"), Source(), Good(), QStringLiteral("--verify")}).code, 0);
    }

    static QString Source() { return folder_->File(QStringLiteral("source.fdb")); }
    static QString Offline() { return folder_->File(QStringLiteral("offline.fdb")); }
    static QString Good() { return folder_->File(QStringLiteral("good.gbk")); }

    static CliRun Cli(const QStringList& arguments, FILE* err = nullptr) {
        return RunCli(Client(), arguments, true, err);
    }

    static QByteArray Contents(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }

    static void Write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // The server reads the backups the tests make.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                            QFile::ReadOther);
    }

    // A copy of the good backup under `name`, with its counts file changed by `change` (or
    // none at all).
    static QString CopyOfGood(const QString& name, qint64 length,
                              const std::function<void(BackupCounts&)>& change) {
        const QString path = folder_->File(name);
        Write(path, Contents(Good()).left(length));
        if (change) {
            BackupCounts counts = *ReadBackupCounts(CountsFileFor(Good()));
            counts.backupName = name;
            change(counts);
            WriteBackupCounts(CountsFileFor(path), counts);
        }
        return path;
    }

    // Scratch databases and unproven backups left anywhere in the folder.
    static QStringList Leftovers(const QString& folder) {
        return QDir(folder).entryList(
            {QStringLiteral("*.verificacao-*"), QStringLiteral("*.a-provar*"),
             QStringLiteral("*.incompleto-*")},
            QDir::Files | QDir::Hidden);
    }

    static QString NewFolder(const QString& name) {
        const QString path = folder_->File(name);
        EXPECT_TRUE(QDir().mkpath(path));
        QFile::setPermissions(path, QFile::Permissions(0x7777));
        return path;
    }
};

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

TEST_F(ProvenBackup, BackupsThatDoNotRestoreWholeAreNotProven) {
    const qint64 size = QFileInfo(Good()).size();
    ASSERT_EQ(
        Cli({QStringLiteral("backup"), Offline(), folder_->File(QStringLiteral("offline.gbk"))})
            .code,
        0);
    struct Case {
        QString backup;
        QStringList reasons;
    };
    const Case cases[] = {
        // Cut with no counts file: only the restore can tell.
        {CopyOfGood(QStringLiteral("cut.gbk"), size / 2, nullptr),
         {QStringLiteral("A restauração não foi concluída."),
          QStringLiteral("O banco de dados incompleto %1/cut.gbk.verificacao-")
              .arg(folder_->Path())}},
        // Cut beside its counts file: the size tells at once.
        {CopyOfGood(QStringLiteral("cut-counted.gbk"), size - 4096, [](BackupCounts&) {}),
         {QStringLiteral("O arquivo tem %1 bytes, mas o backup gravou %2")
              .arg(size - 4096)
              .arg(size)}},
        {folder_->File(QStringLiteral("offline.gbk")),
         {QStringLiteral("fora de uso: manutenção exclusiva"),
          QStringLiteral("Índices que ficaram inativos: IX_GUARD.")}},
        {CopyOfGood(QStringLiteral("disagrees.gbk"), size,
                    [](BackupCounts& c) {
                        for (auto& table : c.tables) {
                            if (table.first == QLatin1String("NOTES")) {
                                table.second = 3;
                            }
                        }
                    }),
         {QStringLiteral("Registros: NOTES: 3 registros esperados, 2 encontrados.")}},
        {CopyOfGood(QStringLiteral("incomplete.gbk"), size,
                    [](BackupCounts& c) {
                        c.complete = false;
                        c.proven = QDateTime();
                    }),
         {QStringLiteral("o backup não foi concluído")}},
        {CopyOfGood(QStringLiteral("other.gbk"), size,
                    [](BackupCounts& c) { c.backupName = QStringLiteral("good.gbk"); }),
         {QStringLiteral("é do backup good.gbk")}},
    };
    for (const Case& c : cases) {
        const CliRun run = Cli({QStringLiteral("verify"), c.backup});
        EXPECT_EQ(run.code, 1) << c.backup.toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("Backup NÃO provado: ") + c.backup))
            << run.err.toStdString();
        for (const QString& reason : c.reasons) {
            EXPECT_TRUE(run.err.contains(reason)) << run.err.toStdString();
        }
        EXPECT_TRUE(
            run.err.trimmed()
                .section(QLatin1Char('\n'), -1)
                .contains(QStringLiteral("quorvex-svc verify %1: NÃO provado; ").arg(c.backup)))
            << run.err.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("provado"))) << run.out.toStdString();
        EXPECT_TRUE(Leftovers(folder_->Path()).isEmpty())
            << Leftovers(folder_->Path()).join(QLatin1Char(' ')).toStdString();
    }

    // A malformed counts file is an error of its own, and nothing is restored.
    const QString malformed = CopyOfGood(QStringLiteral("malformed.gbk"), size, nullptr);
    Write(CountsFileFor(malformed), "quorvex-backup-counts 1\ntable many ITEMS\n");
    const CliRun run = Cli({QStringLiteral("verify"), malformed});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("O arquivo de contagens não pode ser usado: %1: "
                                                "linha 2")
                                     .arg(CountsFileFor(malformed))))
        << run.err.toStdString();

    // A complete mark without the size proves nothing.
    const QString sizeless = CopyOfGood(QStringLiteral("sizeless.gbk"), size, nullptr);
    BackupCounts counts = *ReadBackupCounts(CountsFileFor(Good()));
    counts.backupName = QStringLiteral("sizeless.gbk");
    counts.size = -1;
    Write(CountsFileFor(sizeless), FormatBackupCounts(counts));
    const CliRun noSize = Cli({QStringLiteral("verify"), sizeless});
    EXPECT_EQ(noSize.code, 1);
    EXPECT_TRUE(noSize.err.contains(QStringLiteral("O arquivo de contagens não pode ser usado: %1: "
                                                   "falta a linha size")
                                        .arg(CountsFileFor(sizeless))))
        << noSize.err.toStdString();
}

TEST_F(ProvenBackup, TheBackupsOwnHeadNamesTheDatabaseItsCountsFileNames) {
    BackupCounts counts = *ReadBackupCounts(CountsFileFor(Good()));
    EXPECT_EQ(ReadBackupHeader(Good()).Database(), Source());
    EXPECT_EQ(CheckCountsDatabase(Good(), counts).outcome, CountsDatabaseCheck::Outcome::Agrees);
    counts.database = Offline();
    const CountsDatabaseCheck other = CheckCountsDatabase(Good(), counts);
    EXPECT_EQ(other.outcome, CountsDatabaseCheck::Outcome::Differs);
    EXPECT_TRUE(other.text.contains(Offline())) << other.text.toStdString();
}

TEST_F(ProvenBackup, AFifoWhereACountsFileBelongsIsRefusedAtOnce) {
    // Anybody who may write in the backup folder can plant one; nothing waits on it.
    const QString folder = NewFolder(QStringLiteral("fifos"));
    const QString copy = folder + QStringLiteral("/Q_2026_12_01.gbk");
    Write(copy, Contents(Good()));
    MakeFifo(CountsFileFor(copy));
    struct Case {
        QStringList arguments;
        int code;
        QString says;
    };
    const Case cases[] = {
        {{QStringLiteral("verify"), copy},
         1,
         QStringLiteral("O arquivo de contagens não pode ser usado: %1: não é um arquivo comum")
             .arg(CountsFileFor(copy))},
        {{QStringLiteral("--verbose"), QStringLiteral("backup"), Source(),
          folder + QStringLiteral("/Q_2026_12_02.gbk"), QStringLiteral("--keep"),
          QStringLiteral("1")},
         0,
         QStringLiteral("Q_2026_12_01.gbk: %1: não é um arquivo comum").arg(CountsFileFor(copy))},
    };
    for (const Case& c : cases) {
        QProcess svc;
        fbtest::StartSvc(svc, c.arguments);
        const bool ended = svc.waitForFinished(60000);
        if (!ended) {
            // Let it go, to fail with what it said.
            const int fd =
                open(QFile::encodeName(CountsFileFor(copy)).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
            }
            svc.kill();
            svc.waitForFinished();
        }
        EXPECT_TRUE(ended) << "waited on the FIFO";
        const QString said =
            QString::fromUtf8(svc.readAllStandardOutput() + svc.readAllStandardError());
        EXPECT_EQ(svc.exitCode(), c.code) << said.toStdString();
        EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
    }
    EXPECT_EQ(Contents(copy), Contents(Good()));
}

TEST_F(ProvenBackup, ABackupThatFailsItsProofTakesNoName) {
    const QString fresh = folder_->File(QStringLiteral("unproven.gbk"));
    CliRun run = Cli({QStringLiteral("backup"), Offline(), fresh, QStringLiteral("--verify")});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("O backup não foi concluído: a prova falhou.")))
        << run.err.toStdString();
    EXPECT_TRUE(
        run.err.contains(QStringLiteral("nenhum arquivo foi gravado com o nome %1.").arg(fresh)))
        << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_FALSE(QFileInfo::exists(CountsFileFor(fresh)));

    // Over an existing backup, the old one stays as it was, with its counts file.
    const QString existing = folder_->File(QStringLiteral("kept.gbk"));
    ASSERT_EQ(Cli({QStringLiteral("backup"), Source(), existing}).code, 0);
    const QByteArray before = Contents(existing);
    const QByteArray countsBefore = Contents(CountsFileFor(existing));
    run = Cli({QStringLiteral("backup"), Offline(), existing, QStringLiteral("--verify"),
               QStringLiteral("--overwrite")});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("o arquivo %1 não foi alterado.").arg(existing)))
        << run.err.toStdString();
    EXPECT_EQ(Contents(existing), before);
    EXPECT_EQ(Contents(CountsFileFor(existing)), countsBefore);
    EXPECT_TRUE(Leftovers(folder_->Path()).isEmpty())
        << Leftovers(folder_->Path()).join(QLatin1Char(' ')).toStdString();

    // Proven, it replaces the old one, and its counts file says so.
    run = Cli({QStringLiteral("backup"), Source(), existing, QStringLiteral("--verify"),
               QStringLiteral("--overwrite")});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_TRUE(ReadBackupCounts(CountsFileFor(existing))->proven.isValid());
}

TEST_F(ProvenBackup, KeepLeavesTheNewestOfTheSeriesAndNothingElseIsTouched) {
    const QString folder = NewFolder(QStringLiteral("series"));
    auto name = [&](int day) {
        return QStringLiteral("%1/Q_2026_12_%2.gbk").arg(folder).arg(day, 2, 10, QLatin1Char('0'));
    };
    // Not backups of ours, though their names are of the series or of the folder.
    Write(name(30).replace(QStringLiteral("_12_"), QStringLiteral("_11_")), "not a backup");
    Write(folder + QStringLiteral("/notes.txt"), "keep me");
    const QStringList strangers = {QStringLiteral("Q_2026_11_30.gbk"), QStringLiteral("notes.txt")};

    for (int day = 1; day <= 5; ++day) {
        QStringList arguments = {QStringLiteral("backup"), Source(), name(day),
                                 QStringLiteral("--keep"), QStringLiteral("3")};
        if (day == 5) {
            arguments << QStringLiteral("--verify");
        }
        const CliRun run = Cli(arguments);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.trimmed()
                        .section(QLatin1Char('\n'), -1)
                        .contains(QStringLiteral("; mantidos %1, removidos %2; ")
                                      .arg(std::min(day, 3))
                                      .arg(day > 3 ? 1 : 0)))
            << run.out.toStdString();
    }
    const QStringList expected =
        QStringList{QStringLiteral("Q_2026_11_30.gbk"),        QStringLiteral("Q_2026_12_03.gbk"),
                    QStringLiteral("Q_2026_12_03.gbk.counts"), QStringLiteral("Q_2026_12_04.gbk"),
                    QStringLiteral("Q_2026_12_04.gbk.counts"), QStringLiteral("Q_2026_12_05.gbk"),
                    QStringLiteral("Q_2026_12_05.gbk.counts"), QStringLiteral("notes.txt")};
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);

    // A failing backup deletes nothing, whatever --keep says.
    const CliRun failing =
        Cli({QStringLiteral("backup"), Offline(), name(6), QStringLiteral("--verify"),
             QStringLiteral("--keep"), QStringLiteral("1")});
    EXPECT_EQ(failing.code, 1);
    EXPECT_TRUE(failing.err.contains(QStringLiteral("FALHOU; nenhum backup antigo foi removido")))
        << failing.err.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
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
