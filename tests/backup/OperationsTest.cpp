// The four operations of the Backup window against the real local server: backup, restore,
// validation and sweep through the service components, with the user's answers scripted.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "backup/BackupTestHelpers.h"
#include "backup/BackupWindow.h"
#include "backup/DatabaseCopy.h"
#include "backup/StatusLog.h"
#include "backup/WindowTestSupport.h"
#include "jobs/BackupCounts.h"
#include "platform/FileSystemProbe.h"
#include "platform/FixedPaths.h"
#include "platform/Machine.h"
#include "services/IB.h"
#include "settings/Database.h"
#include "support/Fakes.h"
#include "support/Firebird.h"
#include "support/ScriptedCopier.h"
#include "support/SvcProcess.h"

namespace {

// Rows in the shared source database; restores and counts are compared against this number.
constexpr int SourceRows = 2000;
// Carriage return, the line separator inside the window's message texts.
const QChar CR(13);

// True for any of the three states of the progress line; the fourth, P0, is only used as a prefix
// in the verbose check.
bool IsProgress(const QString& line) {
    return line == ProgressLine::P1() || line == ProgressLine::P2() || line == ProgressLine::P3();
}

// Fixture on the real local server. One source database and its gbak backup are made once for the
// whole suite; each test gets its own server folder, real file checks and the same credentials.
class OperationsTest : public WindowTest {
protected:
    // Without a server this returns before creating anything, and shared_ stays null; SetUp's
    // REQUIRE_FIREBIRD runs before any test touches Source().
    static void SetUpTestSuite() {
        if (!fbtest::ServerReachable()) {
            return;
        }
        shared_ = new fbtest::ServerFolder();
        fbtest::CreateDatabase(Source(), SourceRows);
        fbtest::Gbak(
            {QStringLiteral("-b"), QStringLiteral("localhost:") + Source(), SourceBackup()});
        fbtest::ShareWithTests(SourceBackup());
    }
    // delete on a null shared_ does nothing when the suite never reached the server.
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }

    static QString Source() { return shared_->File(QStringLiteral("fonte.fdb")); }
    static QString SourceBackup() { return shared_->File(QStringLiteral("fonte.gbk")); }

    // REQUIRE_FIREBIRD comes first, since the lines after it use the shared folder and the server.
    void SetUp() override {
        REQUIRE_FIREBIRD();
        folder = std::make_unique<fbtest::ServerFolder>();
        // The real server writes the backups: its free space and drives are real too.
        files = &posixFiles;
        UseDatabase(Source());
        database.Params().SetValue(QStringLiteral("USER NAME"), fbtest::User());
        database.Params().SetValue(QStringLiteral("PASSWORD"), fbtest::Password());
        ShowArea(area);
    }
    // The window is closed before the connection, so no operation is still using it.
    void TearDown() override {
        CloseWindow();
        database.Close();
    }

    // The main connection's location, and an alias through which it can be opened.
    void UseDatabase(const QString& path) {
        // The alias file is truncated and rewritten with a single section whose SERVER NAME is
        // this path, so opening through the alias reaches the same database.
        database.Params().SetValue(QStringLiteral("SERVER NAME"), path);
        QFile aliases(database.AliasesFile());
        ASSERT_TRUE(aliases.open(QIODevice::WriteOnly | QIODevice::Truncate));
        aliases.write("[Quorvex]\nSERVER NAME=" + path.toUtf8() + "\n");
    }

    // Idle again: groups enabled, busy mark cleared, pane painting, every component detached.
    void ExpectIdle() {
        // All three groups must be enabled again, whichever one the operation used.
        for (const char* name : {"GbBackup", "GbRestore", "GbValidation"}) {
            EXPECT_TRUE(Control<QGroupBox>(name)->isEnabled()) << name;
        }
        EXPECT_FALSE(Window().EmProcessamento());
        // The pane paints again, whatever ended the output loop.
        EXPECT_TRUE(Control<QWidget>("RichStatus")->updatesEnabled());
        // No service component is still attached to the server.
        EXPECT_FALSE(Window().IBBackup().Active());
        EXPECT_FALSE(Window().IBRestore().Active());
        EXPECT_FALSE(Window().IBValidation().Active());
    }

    // Texts of the messages shown as exceptions, in the order shown.
    QStringList Exceptions() const {
        QStringList shown;
        for (const ShownMessage& m : messages.Messages()) {
            if (m.kind == ShownMessage::Kind::Exception) {
                shown << m.text;
            }
        }
        return shown;
    }

    // Shared by every test in the suite; created in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static inline fbtest::ServerFolder* shared_ = nullptr;
    // Per-test folder on the server, so the files of one test never meet another's.
    std::unique_ptr<fbtest::ServerFolder> folder;
};

// ---- Backup ----

struct BackupCase {
    // The two rows flip both boxes together, so the expected Options, 66 or 67, pin only their
    // combined effect.
    bool verbose;
    bool ignoreChecksums;
    TBackupOptions options;
};

// The window backs up as the command line does: never into a file that another backup is
// writing, and nothing under the typed name until a backup is complete there.
TEST_F(OperationsTest, ABackupIntoAFileAnotherBackupIsWritingIsRefused) {
    // A database from fbtest that makes a backup produce a lot of output, so the other backup can
    // be caught mid-way.
    const QString talkative = folder->File(QStringLiteral("falante.fdb"));
    fbtest::CreateTalkativeDatabase(talkative);
    const QString file = folder->File(QStringLiteral("mesmo.gbk"));
    QProcess other;
    // Another backup into the same file, run by the service process through the command line.
    fbtest::StartSvc(other,
                     {QStringLiteral("--verbose"), QStringLiteral("backup"), talkative, file});
    QByteArray seen;
    // Waits until the other backup reports "writing"; whatever it printed is shown if it never
    // does.
    ASSERT_TRUE(fbtest::WaitForOutput(other, QStringLiteral("writing"), seen)) << seen.data();
    // Held mid-way: the server waits while nobody reads its lines.
    fbtest::Pause(other);
    // Mid-way, nothing is under the final name yet, so a plain existence check would not see the
    // other backup.
    EXPECT_FALSE(QFileInfo::exists(file));

    Open();
    Type("ArquivoBackup", file);
    messages.Answer({IDYES, IDYES});
    Window().BtBackupClick();
    // Released only after the window's attempt has ended, so the other backup stays held for the
    // whole attempt.
    fbtest::Resume(other);

    EXPECT_TRUE(messages.Last().text.startsWith(QStringLiteral("Erro ao fazer o backup: ") + CR))
        << messages.Last().text.toStdString();
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Error."));
    ExpectIdle();
    ASSERT_TRUE(other.waitForFinished(120000));
    EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    // The other backup completed under the name, with its record-count file; nothing else was
    // left beside it.
    EXPECT_TRUE(QFileInfo::exists(file));
    // Exactly the other backup and its counts file; the refused attempt left no file of its own.
    EXPECT_EQ(fbtest::FilesLike(folder->Path(), QStringLiteral("mesmo.gbk")),
              (QStringList{QStringLiteral("mesmo.gbk"), QStringLiteral("mesmo.gbk.counts")}));
}

TEST_F(OperationsTest, BackupWritesAFileThatRestoresToTheSameRows) {
    // A quiet backup without the box, and a verbose one ignoring checksums.
    const BackupCase cases[] = {{false, false, 66}, {true, true, 67}};
    for (const BackupCase& c : cases) {
        SCOPED_TRACE(c.verbose ? "verbose" : "quiet");
        messages.Clear();
        Open();
        const QString file =
            folder->File(c.verbose ? QStringLiteral("verboso.gbk") : QStringLiteral("quieto.gbk"));
        Type("ArquivoBackup", file);
        // Set both ways in every run, so one case's ticks never carry into the next.
        Tick("ckStatus", c.verbose);
        Tick("IgnoraChecksumBackup", c.ignoreChecksums);
        // All users out: yes. Backup on the database's own drive: yes.
        messages.Answer({IDYES, IDYES});
        Window().BtBackupClick();

        // Both scripted answers were used, and no question was asked without one.
        EXPECT_EQ(messages.Unanswered(), 0u);
        EXPECT_EQ(messages.Messages().size(), 2u)
            << messages.Texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(Window().IBBackup().Options, c.options);
        EXPECT_EQ(Window().IBBackup().BackupFile, QStringList{file});
        ExpectIdle();
        const QStringList log = Lines(Window().Status());
        // At least the header, an empty line, one more line and "Pronto.".
        ASSERT_GE(log.size(), 4);
        EXPECT_EQ(log[0], QStringLiteral("Iniciando backup..."));
        EXPECT_EQ(log[1], QString());
        EXPECT_EQ(log.last(), QStringLiteral("Pronto."));
        if (c.verbose) {
            // The service's lines, ending with the empty end line; no progress line.
            EXPECT_EQ(log[log.size() - 2], QString());
            for (const QString& line : log) {
                // P0 is the start shared by every progress line; a verbose backup shows the
                // service's own lines instead.
                EXPECT_FALSE(line.startsWith(ProgressLine::P0())) << line.toStdString();
            }
        } else {
            // Quiet: header, empty line, one progress line, "Pronto.".
            EXPECT_EQ(log.size(), 4) << log.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(IsProgress(log[2])) << log[2].toStdString();
        }

        ASSERT_TRUE(QFileInfo::exists(file));
        fbtest::ShareWithTests(file);
        // For example, "quieto.gbk" is restored into "quieto.fdb" beside it.
        const QString restored = folder->File(QFileInfo(file).baseName() + QStringLiteral(".fdb"));
        // Restoring the file with the real gbak proves it holds every row.
        fbtest::Gbak({QStringLiteral("-c"), file, QStringLiteral("localhost:") + restored});
        EXPECT_EQ(fbtest::CountRows(restored), SourceRows);
        CloseWindow();
    }
}

// The window runs the same backup job as the command line: a backup into a folder on this computer
// leaves its counts file beside it, marked complete, and the command line's verify compares the
// restored tables with those counts.
TEST_F(OperationsTest, AWindowBackupLeavesCountsThatVerifyCompares) {
    // The window's backup leaves a counts file that the command line's verify reads and checks
    // against the restored tables.
    Open();
    const QString file = folder->File(QStringLiteral("janela.gbk"));
    Type("ArquivoBackup", file);
    messages.Answer({IDYES, IDYES});
    Window().BtBackupClick();
    EXPECT_EQ(messages.Messages().size(), 2u)
        << messages.Texts().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(Lines(Window().Status()).last(), QStringLiteral("Pronto."));
    ExpectIdle();
    EXPECT_EQ(fbtest::FilesLike(folder->Path(), QStringLiteral("janela.gbk")),
              (QStringList{QStringLiteral("janela.gbk"), QStringLiteral("janela.gbk.counts")}));

    // The counts file named after the backup; a missing or unreadable one fails here.
    const std::optional<BackupCounts> counts = ReadBackupCounts(CountsFileFor(file));
    ASSERT_TRUE(counts.has_value());
    EXPECT_TRUE(counts->complete);
    // No verify has proven the backup yet, so that time is invalid.
    EXPECT_FALSE(counts->proven.isValid());
    EXPECT_EQ(counts->backupName, QStringLiteral("janela.gbk"));
    EXPECT_EQ(counts->database, Source());
    EXPECT_EQ(counts->size, QFileInfo(file).size());
    // Dated by the window's clock.
    EXPECT_EQ(counts->time, clock.Now().toUTC());
    // The ITEMS table is recorded with all 2000 rows.
    EXPECT_TRUE(counts->tables.contains(qMakePair(QStringLiteral("ITEMS"), qint64(SourceRows))));

    QProcess svc;
    // Runs the command line's verify on the window's backup.
    fbtest::StartSvc(svc, {QStringLiteral("verify"), file});
    ASSERT_TRUE(svc.waitForFinished(120000));
    const QString out = QString::fromUtf8(svc.readAllStandardOutput());
    EXPECT_EQ(svc.exitCode(), 0) << svc.readAllStandardError().toStdString();
    EXPECT_TRUE(
        out.contains(QStringLiteral("Cada tabela tem os registros que o backup de %1 gravou.")
                         .arg(counts->time.toString(Qt::ISODate))))
        << out.toStdString();
    // Two columns of 2000 before "ITEMS": the count in the file and the count found on restore are
    // equal.
    EXPECT_TRUE(
        out.contains(QRegularExpression(QStringLiteral("\\n +%1 +%1  ITEMS\\n").arg(SourceRows))))
        << out.toStdString();
}

// One refusal: how far the answers go, and whether the backup still completes.
struct BackupRefusalCase {
    const char* name;
    std::optional<int64_t> freeBytes;  // measured by the probe when not given
    // Ticks chk_CopiaBanco, so the backup also asks about copying the database.
    bool copyWithoutServiceTool;
    std::vector<int> answers;
    bool completes;
};

TEST_F(OperationsTest, NoAtEachQuestionStopsTheBackupWhereItWas) {
    // Each "no" comes at a different question: the first, second, second and third. Only the last
    // case, which refuses the server stop after the backup, leaves a finished backup.
    const BackupRefusalCase cases[] = {
        {"users still in the system", std::nullopt, false, {IDNO}, false},
        {"little free space", 500000000, false, {IDYES, IDNO}, false},
        {"the database's own drive", std::nullopt, false, {IDYES, IDNO}, false},
        // The service tool is missing and the user does not stop the server by hand.
        {"the server not stopped for the copy", std::nullopt, true, {IDYES, IDYES, IDNO}, true},
    };
    // Numbers each case's files, recusa-1 to recusa-4, so no case sees a file from another.
    int run = 0;
    for (const BackupRefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages.Clear();
        // A fresh fake each case, with the real probe as the default.
        fakeFiles = FakeFileSystemProbe();
        files = &posixFiles;
        // The fake is used only where free space is given or the copy is asked for. It reports one
        // file system and lists no service tool, which is why the last case has to ask about
        // stopping the server.
        if (c.freeBytes || c.copyWithoutServiceTool) {
            fakeFiles.freeBytes = c.freeBytes.value_or(int64_t{1} << 40);
            fakeFiles.sameFileSystem = true;
            files = &fakeFiles;
        }
        Open();
        Tick("chk_CopiaBanco", c.copyWithoutServiceTool);
        const QString file = folder->File(QStringLiteral("recusa-%1.gbk").arg(++run));
        Type("ArquivoBackup", file);
        for (const int answer : c.answers) {
            messages.Answer(answer);
        }
        Window().BtBackupClick();

        EXPECT_EQ(messages.Unanswered(), 0u);
        EXPECT_EQ(messages.Messages().size(), c.answers.size());
        const QStringList log = Lines(Window().Status());
        // Refused at the first question, before anything was written to the status.
        if (c.answers.size() == 1) {
            EXPECT_TRUE(log.isEmpty());
        } else if (!c.completes) {
            // Stopped after the header: the header and its empty line only.
            EXPECT_EQ(log, (QStringList{QStringLiteral("Iniciando backup..."), QString()}));
        } else {
            ASSERT_EQ(log.size(), 4) << log.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(log.last(), QStringLiteral("Pronto."));
        }
        EXPECT_EQ(QFileInfo::exists(file), c.completes);
        // No copy of the database was made in any case.
        EXPECT_FALSE(QFileInfo::exists(folder->File(QStringLiteral("recusa-%1.fdb").arg(run))));
        // No process was started, not even in the completing case.
        EXPECT_TRUE(processes.Calls().empty());
        ExpectIdle();
        CloseWindow();
    }
}

TEST_F(OperationsTest, BackupRefusesAnEmptyNameAndAnExistingFile) {
    // An earlier backup the window must not overwrite.
    QFile existing(folder->File(QStringLiteral("existente.gbk")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("backup anterior");
    existing.close();
    const struct {
        QString name;
        QString warning;
    } cases[] = {
        {QString(), QStringLiteral("O campo arquivo backup deve ser preenchido com o ") + CR +
                        QStringLiteral("endereço e nome do backup a ser criado.")},
        {QStringLiteral("  ") + existing.fileName(),
         QStringLiteral("Já existe um arquivo com o local/nome especificado. A operação será "
                        "abortada.")},
    };
    Open();
    for (const auto& c : cases) {
        messages.Clear();
        // A line left from an earlier run; Count() == 0 below shows the status is cleared even
        // when the backup is refused.
        Window().Status().Append(QStringLiteral("da operação anterior"));
        Type("ArquivoBackup", c.name);
        Window().BtBackupClick();
        ASSERT_EQ(messages.Messages().size(), 1u);
        EXPECT_EQ(messages.Last().type, MsgDlgType::Warning);
        EXPECT_EQ(messages.Last().text, c.warning);
        EXPECT_EQ(Window().Status().Count(), 0);
        ExpectIdle();
    }
    // The existing file still holds its original bytes.
    QFile kept(existing.fileName());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("backup anterior"));
}

TEST_F(OperationsTest, AWrongPasswordIsReportedAndNothingIsCopied) {
    // The real password with an "x" appended.
    const QString wrong = fbtest::Password() + QStringLiteral("x");
    QString refusal;
    {
        TIBBackupService probe(realClient);
        probe.SetProtocol(TProtocol::TCP);
        probe.SetServerName(ComputerName());
        probe.SetParams(
            {QStringLiteral("user_name=") + fbtest::User(), QStringLiteral("password=") + wrong});
        try {
            probe.SetActive(true);
        } catch (const Exception& e) {
            refusal = e.Message();
        }
    }
    // The server did refuse; otherwise the expected text below would be empty.
    ASSERT_FALSE(refusal.isEmpty());
    database.Params().SetValue(QStringLiteral("PASSWORD"), wrong);
    // The service tool is present, space is ample and the drives differ, so no question other than
    // the first is asked.
    fakeFiles.existingFiles << FixedPaths::ServiceTool();
    fakeFiles.freeBytes = int64_t{1} << 40;
    fakeFiles.sameFileSystem = false;
    files = &fakeFiles;
    Open();
    const QString file = folder->File(QStringLiteral("negado.gbk"));
    Type("ArquivoBackup", file);
    Tick("chk_CopiaBanco");
    // One answer only: the refusal comes after the users question and before any other.
    messages.Answer(IDYES);
    Window().BtBackupClick();

    ASSERT_EQ(messages.Messages().size(), 2u);
    EXPECT_EQ(messages.Last().type, MsgDlgType::Warning);
    EXPECT_EQ(messages.Last().text, QStringLiteral("Erro ao fazer o backup: ") + CR + refusal);
    EXPECT_EQ(Lines(Window().Status()), (QStringList{QStringLiteral("Iniciando backup..."),
                                                     QString(), QStringLiteral("Error.")}));
    EXPECT_FALSE(QFileInfo::exists(file));
    // The service tool was never run, so no stop was tried.
    EXPECT_TRUE(processes.Calls().empty());
    ExpectIdle();
}

// The window asks the real server whether it still answers; the one these tests share keeps
// running, so a stop that the service tool refuses (as for lack of rights) must mean no copy and
// no start. The copy between a real stop and start is tested where the server may go down.
TEST_F(OperationsTest, ARefusedStopMeansNoCopyAfterTheBackup) {
    // The service tool is present and the drives differ, so the backup goes on to stopping the
    // server.
    fakeFiles.existingFiles << FixedPaths::ServiceTool();
    fakeFiles.freeBytes = int64_t{1} << 40;
    fakeFiles.sameFileSystem = false;
    files = &fakeFiles;
    // Would fail with "no space" if it were ever called; that it is never called is checked below.
    ScriptedCopier unused({false, QStringLiteral("Não há espaço no disco.")});
    copier = &unused;
    // The service tool exits with 1, so the stop counts as refused.
    processes.ExitStatus(1);
    Open();
    const QString file = folder->File(QStringLiteral("copia.gbk"));
    Type("ArquivoBackup", file);
    Tick("chk_CopiaBanco");
    messages.Answer(IDYES);
    Window().BtBackupClick();

    // Exactly one call: the stop, with no start after it.
    ASSERT_EQ(processes.Calls().size(), 1u);
    EXPECT_EQ(processes.Calls()[0].program, FixedPaths::ServiceTool());
    EXPECT_EQ(processes.Calls()[0].arguments, FixedPaths::ServiceStopArguments());
    // The stop is waited for, not run detached.
    EXPECT_FALSE(processes.Calls()[0].detached);
    const ShownMessage& told = messages.Last();
    // The refused stop is an error whose text says the copy was not made.
    EXPECT_EQ(told.type, MsgDlgType::Error);
    EXPECT_TRUE(
        told.text.startsWith(QStringLiteral("Não foi possível parar o serviço do firebird")))
        << told.text.toStdString();
    EXPECT_TRUE(told.text.contains(QStringLiteral("A cópia do banco de dados não foi feita.")));
    EXPECT_TRUE(unused.calls.empty());
    EXPECT_FALSE(QFileInfo::exists(folder->File(QStringLiteral("copia.fdb"))));
    // The backup itself is kept, and the status still ends with "Pronto.".
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Pronto."));
    ExpectIdle();
}

TEST_F(OperationsTest, TheWindowKeepsProcessingEventsDuringALongBackup) {
    // Large enough that the server works on it for a while: a blocking wait would show.
    constexpr int BigRows = 400000;
    const QString big = folder->File(QStringLiteral("grande.fdb"));
    fbtest::CreateDatabase(big, BigRows);
    UseDatabase(big);
    // Meanwhile the user comes back to the window from another one: the running backup keeps the
    // names and the file it started with.
    auto* other = area.addSubWindow(new QWidget);
    other->show();
    Open();
    const QString file = folder->File(QStringLiteral("grande.gbk"));
    Type("ArquivoBackup", file);
    messages.Answer({IDYES, IDYES});
    bool switched = false;
    QTimer switcher;
    // Polls every 50 ms; the first poll that finds the window busy switches away and back, once
    // only.
    switcher.setInterval(50);
    QObject::connect(&switcher, &QTimer::timeout, [&] {
        if (!switched && Window().EmProcessamento()) {
            area.setActiveSubWindow(other);
            area.setActiveSubWindow(&Window());
            switched = true;
        }
    });
    switcher.start();
    // Measures the longest wait between events while the backup runs.
    Ticker ticker;
    QElapsedTimer took;
    took.start();
    Window().BtBackupClick();
    const qint64 elapsed = took.elapsed();

    EXPECT_TRUE(switched);
    EXPECT_EQ(messages.Messages().size(), 2u)
        << messages.Texts().join(QLatin1Char('|')).toStdString();
    // The field keeps the file the backup started with.
    EXPECT_EQ(Control<QLineEdit>("ArquivoBackup")->text(), file);
    EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Pronto."));
    ExpectIdle();
    // The events waited a small part of the backup's time, never the whole of it.
    EXPECT_GT(elapsed, 250);
    // The longest gap must stay under a third of the backup's time; for example, a 3000 ms backup
    // allows gaps below 1000 ms.
    EXPECT_LT(ticker.LongestGapMs(), elapsed / 3) << "backup took " << elapsed << " ms";
    EXPECT_GT(QFileInfo(file).size(), 0);
}

// ---- Restore ----

TEST_F(OperationsTest, RestoreMakesANewDatabaseAndClosesTheConnection) {
    // Connected first, so the restore is seen to close the connection.
    database.Open();
    Open();
    const QString target = folder->File(QStringLiteral("novo.fdb"));
    Type("ArquivoRestaura", SourceBackup());
    Type("BancodeDados", target);
    // The restore asks one confirmation, checked below.
    Window().BtRestoreClick();

    ASSERT_EQ(messages.Messages().size(), 1u)
        << messages.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(messages.Last().type, MsgDlgType::Confirmation);
    EXPECT_EQ(messages.Last().buttons, mbYes | mbNo);
    EXPECT_TRUE(messages.Last().text.startsWith(
        QStringLiteral("ATENÇÃO: Para que a restauração de backup funcione,") + CR));
    const QStringList log = Lines(Window().Status());
    // Header, empty line, one progress line, "Pronto.".
    ASSERT_EQ(log.size(), 4) << log.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(log[0], QStringLiteral("Iniciando restauração..."));
    EXPECT_EQ(log[1], QString());
    EXPECT_TRUE(IsProgress(log[2]));
    EXPECT_EQ(log[3], QStringLiteral("Pronto."));
    EXPECT_EQ(fbtest::CountRows(target), SourceRows);
    EXPECT_FALSE(database.Connected());
    // A target without a server part resolves to this computer's name.
    EXPECT_EQ(Window().NomeServidor(), ComputerName());
    EXPECT_EQ(Window().CaminhoBanco(), target);
    EXPECT_EQ(Window().IBRestore().DatabaseName, QStringList{target});
    ExpectIdle();
}

TEST_F(OperationsTest, RestoreOptionsAddOneBitPerTickedBox) {
    Open();
    // All 16 combinations of the four boxes.
    for (int boxes = 0; boxes < 16; ++boxes) {
        const bool inactive = (boxes & 1) != 0;
        const bool noValidity = (boxes & 2) != 0;
        const bool oneAtATime = (boxes & 4) != 0;
        const bool replace = (boxes & 8) != 0;
        // 34 plus one bit per ticked box; for example, boxes = 5 ticks DesativaIndices and
        // UmaRelacaoPorVez, giving 34 + 1 + 8 = 43.
        const TRestoreOptions expected = 34 + (inactive ? 1 : 0) + (noValidity ? 4 : 0) +
                                         (oneAtATime ? 8 : 0) + (replace ? 16 : 0);
        SCOPED_TRACE(expected);
        Tick("DesativaIndices", inactive);
        Tick("NaoValida", noValidity);
        Tick("UmaRelacaoPorVez", oneAtATime);
        Tick("Sobrescreve", replace);
        // Named after the expected value, so each combination restores into a new file, even with
        // Sobrescreve ticked.
        const QString target = folder->File(QStringLiteral("opcoes-%1.fdb").arg(expected));
        Type("ArquivoRestaura", SourceBackup());
        Type("BancodeDados", target);
        messages.Clear();
        Window().BtRestoreClick();
        EXPECT_EQ(Window().IBRestore().Options, expected);
        EXPECT_EQ(Lines(Window().Status()).last(), QStringLiteral("Pronto."));
        EXPECT_TRUE(Exceptions().isEmpty()) << Exceptions().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(fbtest::CountRows(target), SourceRows);
    }
    // The last combination ticks all four: 34 + 1 + 4 + 8 + 16 = 63.
    EXPECT_EQ(Window().IBRestore().Options, 63u);
}

TEST_F(OperationsTest, RestoreRefusesAFileThatExistsAlsoWithSobrescreve) {
    const QString existing = folder->File(QStringLiteral("existente.fdb"));
    // A 10-row database the refused restore must leave untouched.
    fbtest::CreateDatabase(existing, 10);
    database.Open();
    Open();
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        messages.Clear();
        Tick("Sobrescreve", replace);
        Type("ArquivoRestaura", SourceBackup());
        // A leading blank before the path; the file is still found and the restore refused.
        Type("BancodeDados", QStringLiteral(" ") + existing);
        Window().BtRestoreClick();
        ASSERT_EQ(messages.Messages().size(), 1u);
        EXPECT_EQ(messages.Last().type, MsgDlgType::Warning);
        EXPECT_EQ(messages.Last().text,
                  QStringLiteral("Já existem um arquivo com o local/nome especificados e a "
                                 "operação deverá ser abortada."));
        EXPECT_EQ(Window().Status().Count(), 0);
        // Refused before the connection is closed.
        EXPECT_TRUE(database.Connected());
        EXPECT_EQ(fbtest::CountRows(existing), 10);
        ExpectIdle();
    }
}

TEST_F(OperationsTest, NaoAtTheConfirmationLeavesEverythingAsItWas) {
    database.Open();
    Open();
    const QString target = folder->File(QStringLiteral("recusado.fdb"));
    Type("ArquivoRestaura", SourceBackup());
    Type("BancodeDados", target);
    // "No" at the restore's confirmation; nothing follows.
    messages.Answer(mrNo);
    Window().BtRestoreClick();
    // The validation asks the same way.
    messages.Answer(mrNo);
    Window().BtVerifyClick();
    // One confirmation each for the restore and the validation.
    ASSERT_EQ(messages.Messages().size(), 2u);
    EXPECT_EQ(messages.Messages()[1].type, MsgDlgType::Confirmation);
    EXPECT_EQ(messages.Messages()[1].text,
              QStringLiteral("ATENÇÃO: Para que a validação de integridade funcione,") + CR +
                  QStringLiteral("é necessário que não haja nenhum usuáro conectado ao") + CR +
                  QStringLiteral("banco de dados em questão.") + CR +
                  QStringLiteral("Por este mesmo motivo, este programa será desconectado de") + CR +
                  QStringLiteral("seu banco de dados, assim que for iniciada a checagem.") + CR +
                  QStringLiteral("Deseja prosseguir?"));
    EXPECT_EQ(Window().Status().Count(), 0);
    EXPECT_TRUE(database.Connected());
    EXPECT_FALSE(QFileInfo::exists(target));
    ExpectIdle();
}

TEST_F(OperationsTest, AMissingBackupFileIsTheServersError) {
    Open();
    // Never created, so the server is the one to report it.
    const QString missing = folder->File(QStringLiteral("nao-existe.gbk"));
    const QString target = folder->File(QStringLiteral("sem-backup.fdb"));
    Type("ArquivoRestaura", missing);
    Type("BancodeDados", target);
    Window().BtRestoreClick();
    ASSERT_EQ(Exceptions().size(), 1) << messages.Texts().join(QLatin1Char('|')).toStdString();
    // The server's error names the missing file.
    EXPECT_TRUE(Exceptions()[0].contains(missing)) << Exceptions()[0].toStdString();
    EXPECT_NE(Lines(Window().Status()).last(), QStringLiteral("Pronto."));
    EXPECT_EQ(Lines(Window().Status()).first(), QStringLiteral("Iniciando restauração..."));
    EXPECT_FALSE(QFileInfo::exists(target));
    ExpectIdle();
}

TEST_F(OperationsTest, ReplaceKeepsTheDatabaseUnlessTheBackupIsWhole) {
    constexpr int TargetRows = 25;
    // HalfOf writes a cut copy of the shared backup.
    const QString half = HalfOf(SourceBackup(), folder->File(QStringLiteral("metade.gbk")));
    const struct {
        QString backup;
        int rows;
        bool done;
    } cases[] = {{half, TargetRows, false}, {SourceBackup(), SourceRows, true}};
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.done ? "whole backup" : "backup cut in half");
        messages.Clear();
        const QString target =
            folder->File(c.done ? QStringLiteral("troca.fdb") : QStringLiteral("mantem.fdb"));
        fbtest::CreateDatabase(target, TargetRows);
        // Ticked again each case; it is the box that makes the restore a replace.
        Tick("Sobrescreve");
        Type("ArquivoRestaura", c.backup);
        // With a server part the workstation's existence check does not see the file.
        Type("BancodeDados", QStringLiteral("localhost:") + target);
        // The checked restore waits for the server to let a failed database go; the window's
        // events go on meanwhile.
        Ticker ticker;
        Window().BtRestoreClick();
        // With a 250 ms limit, a wait that blocks events would show.
        EXPECT_LT(ticker.LongestGapMs(), 250);
        EXPECT_EQ(fbtest::CountRows(target), c.rows);
        EXPECT_EQ(Lines(Window().Status()).last() == QStringLiteral("Pronto."), c.done);
        // Exactly one exception, and only for the half backup.
        EXPECT_EQ(Exceptions().size(), c.done ? 0 : 1);
        // The window takes server and path from the "localhost:" location.
        EXPECT_EQ(Window().NomeServidor(), QStringLiteral("localhost"));
        EXPECT_EQ(Window().CaminhoBanco(), target);
        ExpectIdle();
        const QStringList left =
            QDir(folder->Path()).entryList({QStringLiteral("*.verificacao*")}, QDir::Files);
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(OperationsTest, TickingTheStatusBoxHalfwayFreezesTheProgressLine) {
    Open();
    Type("ArquivoRestaura", SourceBackup());
    Type("BancodeDados", folder->File(QStringLiteral("meio.fdb")));
    // The box is read before every line: ticked once the progress line shows its second state.
    QTimer watcher;
    // With an interval of 0 it runs each time the event loop is idle, so it sees the second state
    // before the next line arrives.
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (Window().Status().Line(2) == ProgressLine::P2()) {
            Tick("ckStatus");
            watcher.stop();
        }
    });
    watcher.start();
    Window().BtRestoreClick();
    const QStringList log = Lines(Window().Status());
    ASSERT_GT(log.size(), 6) << log.join(QLatin1Char('|')).toStdString();
    // The progress line stays at P2, and the lines after it are the service's own output.
    EXPECT_EQ(log[2], ProgressLine::P2());
    EXPECT_FALSE(IsProgress(log[3]));
    EXPECT_EQ(log[log.size() - 2], QString());
    EXPECT_EQ(log.last(), QStringLiteral("Pronto."));
}

// ---- Validation and sweep ----

TEST_F(OperationsTest, ValidationOptionsFollowTheBoxes) {
    database.Open();
    Open();
    // All 8 combinations of the three boxes.
    for (int boxes = 0; boxes < 8; ++boxes) {
        const bool ignore = (boxes & 1) != 0;
        const bool full = (boxes & 2) != 0;
        const bool checkOnly = (boxes & 4) != 0;
        // 0x48 plus one bit per box; for example, boxes = 3 gives 0x48 + 0x04 + 0x80 = 0xCC.
        const TValidateOptions expected =
            0x48 + (ignore ? 0x04 : 0) + (full ? 0x80 : 0) + (checkOnly ? 0x02 : 0);
        SCOPED_TRACE(expected);
        messages.Clear();
        Tick("IgnoraCheckSum", ignore);
        Tick("ValidacaoCompleta", full);
        Tick("ApenasVerificar", checkOnly);
        Window().BtVerifyClick();
        EXPECT_EQ(Window().IBValidation().Options, expected);
        EXPECT_TRUE(Exceptions().isEmpty()) << Exceptions().join(QLatin1Char('|')).toStdString();
        const QStringList log = Lines(Window().Status());
        ASSERT_GE(log.size(), 4);
        EXPECT_EQ(log[0], QStringLiteral("Iniciando verificação..."));
        EXPECT_EQ(log[1], QString());
        EXPECT_EQ(log.last(), QStringLiteral("Pronto."));
        // The validation closes the connection, as its confirmation warns.
        EXPECT_FALSE(database.Connected());
        ExpectIdle();
    }
    // The last combination ticks all three: 0xCE.
    EXPECT_EQ(Window().IBValidation().Options, 0xCEu);
}

TEST_F(OperationsTest, SweepNeitherAsksNorClosesTheConnection) {
    database.Open();
    Open();
    Tick("IgnoraCheckSum");
    Window().BtSweepClick();
    // The sweep asks nothing, not even a confirmation.
    EXPECT_TRUE(messages.Messages().empty())
        << messages.Texts().join(QLatin1Char('|')).toStdString();
    // Only SweepDB: the ticked IgnoraCheckSum box does not appear in the component's Options.
    EXPECT_EQ(Window().IBValidation().Options, Opt(TValidateOption::SweepDB));
    const QStringList log = Lines(Window().Status());
    ASSERT_EQ(log.size(), 4) << log.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(log[0], QStringLiteral("Iniciando compactação..."));
    EXPECT_TRUE(IsProgress(log[2]));
    EXPECT_EQ(log[3], QStringLiteral("Pronto."));
    // The sweep keeps the connection open.
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(fbtest::CountRows(Source()), SourceRows);
    ExpectIdle();
}

TEST_F(OperationsTest, AMissingDatabaseEndsValidationAndSweepCleanly) {
    const QString missing = folder->File(QStringLiteral("ausente.fdb"));
    // A path that was never created.
    UseDatabase(missing);
    Open();
    const struct {
        const char* name;
        void (TFBackup::*click)();
        QString header;
    } cases[] = {
        {"validation", &TFBackup::BtVerifyClick, QStringLiteral("Iniciando verificação...")},
        {"sweep", &TFBackup::BtSweepClick, QStringLiteral("Iniciando compactação...")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.Clear();
        (Window().*c.click)();
        // One exception per operation, naming the missing path.
        ASSERT_EQ(Exceptions().size(), 1) << messages.Texts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(Exceptions()[0].contains(missing)) << Exceptions()[0].toStdString();
        const QStringList log = Lines(Window().Status());
        EXPECT_EQ(log.first(), c.header);
        EXPECT_NE(log.last(), QStringLiteral("Pronto."));
        ExpectIdle();
    }
}

// ---- Closing while an operation runs ----

TEST_F(OperationsTest, EscapeAndCloseWaitUntilTheOperationHasEnded) {
    // Each case starts one operation; the timer tries to end the window while it runs.
    const struct {
        const char* name;
        std::function<void()> start;
    } cases[] = {
        {"backup",
         [this] {
             Type("ArquivoBackup", folder->File(QStringLiteral("fechar.gbk")));
             messages.Answer({IDYES, IDYES});
             Window().BtBackupClick();
         }},
        {"restore",
         [this] {
             Type("ArquivoRestaura", SourceBackup());
             Type("BancodeDados", folder->File(QStringLiteral("fechar.fdb")));
             Window().BtRestoreClick();
         }},
        {"validation", [this] { Window().BtVerifyClick(); }},
        {"sweep", [this] { Window().BtSweepClick(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.Clear();
        Open();
        // Becomes null once the window is deleted, which the last check relies on.
        QPointer<TFBackup> window = &Window();
        int refusals = 0;
        QTimer closer;
        // Fires as soon as events are processed during the operation; it acts once, on the first
        // tick that finds the window busy.
        closer.setInterval(0);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (window.isNull() || !window->EmProcessamento()) {
                return;
            }
            // Sends Escape to the status pane and then asks the window to close; the close must be
            // refused.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(window->findChild<QWidget*>(QStringLiteral("RichStatus")),
                                    &escape);
            if (!window->close()) {
                ++refusals;
            }
            // Stops after one try, so exactly one refusal is counted.
            closer.stop();
        });
        closer.start();
        c.start();
        closer.stop();

        // Exactly one refusal; the operation went on to "Pronto.".
        EXPECT_EQ(refusals, 1);
        ASSERT_FALSE(window.isNull());
        // FBackup still points at the same window, which is still visible.
        EXPECT_EQ(FBackup, window.data());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(Lines(window->Status()).last(), QStringLiteral("Pronto."));
        // Once idle, Escape on the status pane ends the window, and FBackup is cleared at once.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(window->findChild<QWidget*>(QStringLiteral("RichStatus")), &escape);
        EXPECT_EQ(FBackup, nullptr);
        // The window is deleted through deferred deletion; flushing those events lets the QPointer
        // go null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
    }
}

}  // namespace
