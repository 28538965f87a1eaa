// A restore from a backup file that ends early never replaces the database, and never leaves a
// partial one behind; the command-line front end reports it and exits non-zero.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>

#include "server/RealServerSuite.h"
#include "services/IBIntf.h"
#include "services/SafeRestore.h"
#include "services/SvcCli.h"
#include "support/Firebird.h"

namespace {

constexpr int BackupRows = 20000;
constexpr int TargetRows = 500;

class CheckedRestore : public RealServerSuite {
protected:
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        fbtest::CreateDatabase(folder_->File(QStringLiteral("source.fdb")), BackupRows);
        ASSERT_EQ(
            Cli({QStringLiteral("backup"), folder_->File(QStringLiteral("source.fdb")), Full()}),
            0);
        fbtest::ShareWithTests(Full());
    }

    static QString Full() { return folder_->File(QStringLiteral("full.gbk")); }

    // A copy of the full backup cut to `length` bytes, owned by the server.
    static QString Cut(qint64 length) {
        const QString name = folder_->File(QStringLiteral("cut-%1.gbk").arg(length));
        QFile in(Full());
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        QFile out(name);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(in.read(length));
        out.close();
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                           QFile::ReadGroup);
        return name;
    }

    static QString NewTarget(const QString& name, int rows) {
        const QString path = folder_->File(name);
        fbtest::CreateDatabase(path, rows);
        return path;
    }

    static int Cli(const QStringList& arguments, QString* errors = nullptr) {
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        QStringList all = {QStringLiteral("--user"), fbtest::User(), QStringLiteral("--password"),
                           fbtest::Password()};
        all << arguments;
        const int code = RunSvcCli(all, out, err);
        if (errors != nullptr) {
            std::rewind(err);
            QByteArray text(4096, '\0');
            text.truncate(static_cast<qsizetype>(std::fread(text.data(), 1, 4096, err)));
            *errors = QString::fromUtf8(text);
        }
        std::fclose(out);
        std::fclose(err);
        return code;
    }

    static QStringList Leftovers() {
        return QDir(folder_->Path()).entryList({QStringLiteral("*.verificacao-*")}, QDir::Files);
    }

    static void Configure(TIBRestoreService& restore, const QString& backup, const QString& target,
                          bool replace) {
        restore.Params().SetValue(QStringLiteral("user_name"), fbtest::User());
        restore.Params().SetValue(QStringLiteral("password"), fbtest::Password());
        restore.BackupFile = QStringList{backup};
        restore.DatabaseName = QStringList{target};
        restore.Options = Opt(TRestoreOption::NoShadow) | Opt(TRestoreOption::CreateNewDB);
        if (replace) {
            restore.Options |= Opt(TRestoreOption::Replace);
        }
    }
};

}  // namespace

TEST_F(CheckedRestore, ReplaceFromACutBackupKeepsTheDatabase) {
    const qint64 size = QFileInfo(Full()).size();
    const qint64 cuts[] = {64, size / 3, size / 2, size - 2000};
    const QString target = NewTarget(QStringLiteral("keep.fdb"), TargetRows);
    for (const qint64 cut : cuts) {
        TIBRestoreService restore;
        Configure(restore, Cut(cut), target, true);
        restore.SetActive(true);
        QStringList seen;
        try {
            RunCheckedRestore(restore, [&](const QString& line) { seen << line; });
            ADD_FAILURE() << "a backup cut at " << cut << " of " << size << " was accepted";
        } catch (const ERestoreIncomplete& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("A restauração não foi concluída.")))
                << e.what();
            EXPECT_TRUE(
                e.Message().contains(QStringLiteral("O banco de dados existente não foi "
                                                    "alterado.")))
                << e.what();
        }
        EXPECT_EQ(fbtest::CountRows(target), TargetRows) << "cut at " << cut;
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(QLatin1Char(' ')).toStdString();
        // The settings the caller made are back after the run.
        EXPECT_EQ(restore.DatabaseName, QStringList{target});
        EXPECT_TRUE(Has(restore.Options, TRestoreOption::Replace));
    }
}

TEST_F(CheckedRestore, CompleteBackupReplacesTheDatabase) {
    // The server restores every record even from a file one byte short: its last bytes carry
    // nothing a restore needs, so that file counts as complete.
    const qint64 size = QFileInfo(Full()).size();
    for (const QString& backup : {Full(), Cut(size - 1)}) {
        const QString target = NewTarget(
            QStringLiteral("replace-%1.fdb").arg(QFileInfo(backup).baseName()), TargetRows);
        TIBRestoreService restore;
        Configure(restore, backup, target, true);
        restore.SetActive(true);
        int lines = 0;
        RunCheckedRestore(restore, [&](const QString&) { ++lines; });
        restore.SetActive(false);
        EXPECT_GT(lines, 20);
        EXPECT_EQ(fbtest::CountRows(target), BackupRows);
        EXPECT_TRUE(Leftovers().isEmpty());
    }
}

TEST_F(CheckedRestore, IncompleteNewDatabaseIsNotLeftBehind) {
    const qint64 size = QFileInfo(Full()).size();
    const QString target = folder_->File(QStringLiteral("partial.fdb"));
    TIBRestoreService restore;
    Configure(restore, Cut(size / 2), target, false);
    restore.SetActive(true);
    EXPECT_THROW(RunCheckedRestore(restore, nullptr), ERestoreIncomplete);
    EXPECT_FALSE(QFileInfo::exists(target));
}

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

    EXPECT_EQ(Cli({QStringLiteral("restore"), Full(), target, QStringLiteral("--replace"),
                   QStringLiteral("--page-size"), QStringLiteral("8192")}),
              0);
    EXPECT_EQ(fbtest::CountRows(target), BackupRows);
}
