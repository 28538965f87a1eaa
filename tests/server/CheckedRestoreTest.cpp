// A restore counts as complete only for a usable database: a backup file that ends early, or one
// that the server restores and then leaves offline, never replaces the database and is reported;
// the command-line front end exits non-zero.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>

#include "app/SvcCli.h"
#include "jobs/DatabaseState.h"
#include "jobs/SafeRestore.h"
#include "server/CliRun.h"
#include "services/IBIntf.h"
#include "support/Firebird.h"
#include "support/HardToRestore.h"
#include "support/RealServerSuite.h"

namespace {

// The source database's row count, and so the count a target holds after a full backup replaces
// it; it differs from TargetRows, so one CountRows call shows which database is in place.
constexpr int BackupRows = 20000;
// Rows in each existing target that a replace must either keep or overwrite.
constexpr int TargetRows = 500;
// Rows in the wide-key database behind Wide(); a restore of that backup that counts as complete
// leaves exactly this many.
constexpr int WideRows = 50;

// Every test in the suite shares one folder and the two backups made once in SetUpTestSuite, so
// each test gives its targets names of their own to keep from meeting another test's files.
class CheckedRestore : public RealServerSuite {
protected:
    // The wide-key backup is built only after the full backup succeeds: an ASSERT failure returns
    // from this function at once. If OpenSuiteFolder fails, nothing is built.
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        fbtest::CreateDatabase(folder_->File(QStringLiteral("source.fdb")), BackupRows);
        ASSERT_EQ(
            Cli({QStringLiteral("backup"), folder_->File(QStringLiteral("source.fdb")), Full()}),
            0);
        fbtest::ShareWithTests(Full());
        fbtest::CreateWideKeyDatabase(folder_->File(QStringLiteral("wide.fdb")), WideRows);
        ASSERT_EQ(
            Cli({QStringLiteral("backup"), folder_->File(QStringLiteral("wide.fdb")), Wide()}), 0);
    }

    // Written by the front end's own backup action, so the restore tests start from a file that
    // this program itself produced.
    static QString Full() { return folder_->File(QStringLiteral("full.gbk")); }
    // Restores with its own 16384-byte pages; with 4096-byte pages the server leaves it offline.
    static QString Wide() { return folder_->File(QStringLiteral("wide.gbk")); }

    // A copy of the full backup cut to `length` bytes, owned by the server.
    static QString Cut(qint64 length) {
        // The length goes into the name, so each cut length has its own file; asking for the same
        // length again truncates and rewrites that file.
        const QString name = folder_->File(QStringLiteral("cut-%1.gbk").arg(length));
        QFile in(Full());
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from a function
        // that returns void.
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        QFile out(name);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // read(length) returns at most length bytes, so Cut(size - 1) drops only the final byte
        // and a length past the end copies the whole file.
        out.write(in.read(length));
        out.close();
        // Read access for group and others lets a process running as another user read the cut
        // copy.
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                           QFile::ReadGroup);
        return name;
    }

    // Builds a database with `rows` records at a fresh path, so a later CountRows shows whether a
    // restore replaced it.
    static QString NewTarget(const QString& name, int rows) {
        const QString path = folder_->File(name);
        fbtest::CreateDatabase(path, rows);
        return path;
    }

    // Runs the front end with the administrator's credentials put first and returns its exit
    // status; when `errors` is given, it receives the captured error text.
    static int Cli(const QStringList& arguments, QString* errors = nullptr) {
        const CliRun run = RunCli(Client(), arguments);
        if (errors != nullptr) {
            *errors = run.err;
        }
        return run.code;
    }

    // Files in the suite folder that match *.verificacao-*; after each restore, whether it
    // succeeds or fails, every test expects none.
    static QStringList Leftovers() {
        return QDir(folder_->Path()).entryList({QStringLiteral("*.verificacao-*")}, QDir::Files);
    }

    // NoShadow and CreateNewDB are always set. Replace is added only when `replace` is true, so
    // with false a restore can only create the target.
    static void Configure(TIBRestoreService& restore, const QString& backup, const QString& target,
                          bool replace) {
        fbtest::ConfigureRestore(restore, backup, target,
                                 Opt(TRestoreOption::NoShadow) | Opt(TRestoreOption::CreateNewDB) |
                                     (replace ? Opt(TRestoreOption::Replace) : 0));
    }

    // The path gets the "localhost:" prefix, so the state comes from the local server through a
    // connection and not from the file directly.
    static DatabaseState State(const QString& path) {
        return ReadDatabaseState(Client(), QStringLiteral("localhost:") + path, fbtest::User(),
                                 fbtest::Password());
    }
};

}  // namespace

// The four cuts reach from the file's header to near its end. For a size of 30000 they would be
// 64, 10000, 15000 and 28000 bytes. All of them go to one target, so each cut must leave it with
// TargetRows rows.
TEST_F(CheckedRestore, ReplaceFromACutBackupKeepsTheDatabase) {
    const qint64 size = QFileInfo(Full()).size();
    const qint64 cuts[] = {64, size / 3, size / 2, size - 2000};
    const QString target = NewTarget(QStringLiteral("keep.fdb"), TargetRows);
    for (const qint64 cut : cuts) {
        // A new service for each cut, so the settings of one run cannot carry over to the next.
        TIBRestoreService restore(Client());
        Configure(restore, Cut(cut), target, true);
        restore.SetActive(true);
        QStringList seen;
        QString said;
        try {
            // Reaching the line after this call means the cut backup was accepted, which is itself
            // the failure.
            RunCheckedRestore(restore, [&](const QString& line) { seen << line; });
            ADD_FAILURE() << "a backup cut at " << cut << " of " << size << " was accepted";
        } catch (const ERestoreIncomplete& e) {
            said = e.Message();
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("A restauração não foi concluída.")))
                << e.what();
            EXPECT_TRUE(
                e.Message().contains(QStringLiteral("O banco de dados existente não foi "
                                                    "alterado.")))
                << e.what();
        } catch (const EIBError& e) {
            // Now and then the server drops the connection at the start of a restore from a file
            // cut this short; nothing was started, and its error is what the user sees.
            said = e.Message();
        }
        // The row count is what proves that the existing database was not replaced, whatever the
        // exception said.
        EXPECT_EQ(fbtest::CountRows(target), TargetRows) << "cut at " << cut;
        // On failure the message also shows the error text and every progress line, so a stray
        // file can be traced to the run that left it.
        EXPECT_TRUE(Leftovers().isEmpty())
            << "cut at " << cut << ": " << Leftovers().join(QLatin1Char(' ')).toStdString() << "\n"
            << said.toStdString() << "\n"
            << seen.join(QLatin1Char('\n')).toStdString();
        // The settings the caller made are back after the run.
        EXPECT_EQ(restore.DatabaseName, QStringList{target});
        // Replace must still be set even though the restore failed part way through.
        EXPECT_TRUE(Has(restore.Options, TRestoreOption::Replace));
    }
}

TEST_F(CheckedRestore, CompleteBackupReplacesTheDatabase) {
    // The server restores every record even from a file one byte short: its last bytes carry
    // nothing a restore needs, so that file counts as complete.
    const qint64 size = QFileInfo(Full()).size();
    // baseName turns cut-N.gbk into cut-N, so the targets are replace-full.fdb and
    // replace-cut-N.fdb.
    for (const QString& backup : {Full(), Cut(size - 1)}) {
        const QString target = NewTarget(
            QStringLiteral("replace-%1.fdb").arg(QFileInfo(backup).baseName()), TargetRows);
        TIBRestoreService restore(Client());
        Configure(restore, backup, target, true);
        restore.SetActive(true);
        int lines = 0;
        RunCheckedRestore(restore, [&](const QString&) { ++lines; });
        restore.SetActive(false);
        // More than 20 progress lines shows that the callback got the server's output and the run
        // was not cut short.
        EXPECT_GT(lines, 20);
        EXPECT_EQ(fbtest::CountRows(target), BackupRows);
        EXPECT_TRUE(Leftovers().isEmpty());
    }
}

// Without Replace the target did not exist before, so a failed restore must not leave a partial
// file at that path.
TEST_F(CheckedRestore, IncompleteNewDatabaseIsNotLeftBehind) {
    const qint64 size = QFileInfo(Full()).size();
    const QString target = folder_->File(QStringLiteral("partial.fdb"));
    TIBRestoreService restore(Client());
    Configure(restore, Cut(size / 2), target, false);
    restore.SetActive(true);
    // A null callback is accepted; the failure still comes out as the exception.
    EXPECT_THROW(RunCheckedRestore(restore, nullptr), ERestoreIncomplete);
    EXPECT_FALSE(QFileInfo::exists(target));
}

// The first run must fail with status 1, and its error text must start with the report line. The
// second run restores the full backup onto the same target, which shows the target can still be
// replaced after the failed attempt.
TEST_F(CheckedRestore, CommandLineRestoreReportsAndExitsNonZero) {
    const qint64 size = QFileInfo(Full()).size();
    const QString target = NewTarget(QStringLiteral("cli.fdb"), TargetRows);
    QString errors;
    EXPECT_EQ(Cli({QStringLiteral("restore"), Cut(size / 2), target, QStringLiteral("--replace")},
                  &errors),
              1);
    EXPECT_TRUE(errors.startsWith(QStringLiteral("A restauração não foi concluída.\n")))
        << errors.toStdString();
    EXPECT_EQ(fbtest::CountRows(target), TargetRows);

    // --page-size is passed through in a run that succeeds, with 8192 as its value.
    EXPECT_EQ(Cli({QStringLiteral("restore"), Full(), target, QStringLiteral("--replace"),
                   QStringLiteral("--page-size"), QStringLiteral("8192")}),
              0);
    EXPECT_EQ(fbtest::CountRows(target), BackupRows);
}

// With 4096-byte pages the wide index cannot be committed, so the server leaves the new database
// offline. The report must name it, give the server's reasons, and still keep the file.
TEST_F(CheckedRestore, ABackupLeftOfflineIsAFailureThatNamesTheDatabase) {
    const QString target = folder_->File(QStringLiteral("offline-new.fdb"));
    TIBRestoreService restore(Client());
    Configure(restore, Wide(), target, false);
    // Forces the page size that, per Wide(), leaves the restore offline.
    restore.PageSize = 4096;
    restore.SetActive(true);
    try {
        RunCheckedRestore(restore, nullptr);
        ADD_FAILURE() << "a restore left offline was accepted";
    } catch (const ERestoreIncomplete& e) {
        // Where it is, that it is offline, and why, in the server's words.
        for (const QString& part :
             {QStringLiteral("A restauração não foi concluída."),
              QStringLiteral("gbak:cannot commit index WIDE_UX"),
              QStringLiteral("key size exceeds implementation restriction"),
              QStringLiteral("O banco de dados %1 está fora de uso: manutenção exclusiva.")
                  .arg(target),
              QStringLiteral("Índices que ficaram inativos: WIDE_UX."),
              QStringLiteral("O banco de dados %1 foi criado, mas não está pronto para uso.")
                  .arg(target)}) {
            // Each part is checked on its own, so a failure names the missing sentence.
            EXPECT_TRUE(e.Message().contains(part)) << part.toStdString() << "\n" << e.what();
        }
        // The index the user had made inactive is not one that failed.
        EXPECT_FALSE(e.Message().contains(QStringLiteral("ITEMS_NAME_OFF"))) << e.what();
    }
    // Kept, with all its data, for the user to decide.
    const DatabaseState state = State(target);
    // The database was kept after the failure, and the state read shows it offline with the index
    // that failed among its inactive ones.
    EXPECT_FALSE(state.online);
    EXPECT_TRUE(state.inactiveIndexes.contains(QStringLiteral("WIDE_UX")));
}

// The same offline result with Replace set must leave the old database online and unchanged, and
// must leave no scratch files.
TEST_F(CheckedRestore, ABackupThatWouldLeaveTheDatabaseOfflineNeverReplacesIt) {
    const QString target = NewTarget(QStringLiteral("offline-replace.fdb"), TargetRows);
    TIBRestoreService restore(Client());
    Configure(restore, Wide(), target, true);
    restore.PageSize = 4096;
    restore.SetActive(true);
    try {
        RunCheckedRestore(restore, nullptr);
        ADD_FAILURE() << "a restore left offline replaced the database";
    } catch (const ERestoreIncomplete& e) {
        EXPECT_TRUE(e.Message().contains(
            QStringLiteral("A restauração deixaria o banco de dados fora de uso: manutenção "
                           "exclusiva.")))
            << e.what();
        EXPECT_TRUE(
            e.Message().contains(QStringLiteral("O banco de dados existente não foi "
                                                "alterado.")))
            << e.what();
    }
    // Still TargetRows: the restore never reached the real target.
    EXPECT_EQ(fbtest::CountRows(target), TargetRows);
    const DatabaseState state = State(target);
    // If the target is not online, offlineReason is printed to show why.
    EXPECT_TRUE(state.online) << state.offlineReason.toStdString();
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(QLatin1Char(' ')).toStdString();
}

// The same backup where its index fits, or with indexes the user asked to leave inactive, is
// complete: the indexes found inactive are the expected ones.
TEST_F(CheckedRestore, AWideKeyBackupRestoresWhereItFits) {
    // The cases named own-pages set PageSize to 0. The 4096-byte cases count as complete only
    // because DeactivateIndexes is added.
    const struct {
        const char* name;
        int32_t pageSize;
        bool deactivate;
        bool replace;
    } cases[] = {
        {"own-pages-new", 0, false, false},
        {"own-pages-replace", 0, false, true},
        {"inactive-new", 4096, true, false},
        {"inactive-replace", 4096, true, true},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name) + QStringLiteral(".fdb");
        // Replace cases need a database already at the path; new cases use a path where nothing
        // exists yet.
        const QString target = c.replace ? NewTarget(name, TargetRows) : folder_->File(name);
        TIBRestoreService restore(Client());
        Configure(restore, Wide(), target, c.replace);
        restore.PageSize = c.pageSize;
        if (c.deactivate) {
            // Added to the options that Configure set, so NoShadow, CreateNewDB and any Replace
            // stay on.
            restore.Options |= Opt(TRestoreOption::DeactivateIndexes);
        }
        restore.SetActive(true);
        EXPECT_NO_THROW(RunCheckedRestore(restore, nullptr)) << c.name;
        EXPECT_EQ(fbtest::CountRows(target), WideRows) << c.name;
        const DatabaseState state = State(target);
        EXPECT_TRUE(state.online) << c.name;
        // With indexes deactivated on request, WIDE_UX is expected among the inactive ones;
        // without that, only ITEMS_NAME_OFF, the index the source already had inactive.
        if (c.deactivate) {
            EXPECT_TRUE(state.inactiveIndexes.contains(QStringLiteral("WIDE_UX"))) << c.name;
        } else {
            EXPECT_EQ(state.inactiveIndexes, QStringList{QStringLiteral("ITEMS_NAME_OFF")})
                << c.name;
        }
        EXPECT_TRUE(Leftovers().isEmpty()) << c.name;
    }
}

// Both runs use the page size that leaves a wide-key restore offline: one replaces `target`, one
// creates `fresh`. Each must exit 1 and begin its error text with the report line.
TEST_F(CheckedRestore, CommandLineRestoreLeftOfflineExitsNonZero) {
    const QString target = NewTarget(QStringLiteral("cli-offline.fdb"), TargetRows);
    const QString fresh = folder_->File(QStringLiteral("cli-offline-new.fdb"));
    const struct {
        QStringList arguments;
        QString says;
    } cases[] = {
        {{QStringLiteral("restore"), Wide(), target, QStringLiteral("--replace"),
          QStringLiteral("--page-size"), QStringLiteral("4096")},
         QStringLiteral("O banco de dados existente não foi alterado.")},
        {{QStringLiteral("restore"), Wide(), fresh, QStringLiteral("--page-size"),
          QStringLiteral("4096")},
         QStringLiteral("O banco de dados %1 está fora de uso").arg(fresh)},
    };
    for (const auto& c : cases) {
        QString errors;
        EXPECT_EQ(Cli(c.arguments, &errors), 1);
        EXPECT_TRUE(errors.startsWith(QStringLiteral("A restauração não foi concluída.\n")))
            << errors.toStdString();
        EXPECT_TRUE(errors.contains(c.says)) << errors.toStdString();
    }
    // Once both runs are done, the replace target still holds its own rows and is online.
    EXPECT_EQ(fbtest::CountRows(target), TargetRows);
    EXPECT_TRUE(fbtest::Online(target));
}
