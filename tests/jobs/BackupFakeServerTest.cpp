// What the real server does not do on demand, from the fake client library: output that stops
// without the closing line, a closing line that disagrees with the file, a caller that gives up.
// A backup counts as complete only with the closing line and a file of the size it reports; the
// temporary file never outlives a failure.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "jobs/SafeBackup.h"
#include "services/IBIntf.h"
#include "support/FakeClientControl.h"

namespace {

// These are the server lines the fake pushes, written exactly as onLine compares them. When the
// creating line arrives, the callback writes the file; the closing line carries the byte count.
const QString Creating = QStringLiteral("gbak:creating file x.gbk ");
const QString Writing = QStringLiteral("gbak:writing tables ");
QString Closing(int bytes) {
    return QStringLiteral("gbak:closing file, committing, and finishing. %1 bytes written ")
        .arg(bytes);
}
// The same lines from a server without its message file.
QString Unworded(int message) {
    const QString piece = QStringLiteral(
        "can't format message 12:%1 -- message file /usr/lib/x86_64-linux-gnu/firebird/3.0/"
        "firebird.msg not found");
    // An unworded line is two copies of the "can't format message" text, differing only in their
    // number and joined with no separator.
    return piece.arg(169) + piece.arg(message);
}
const QString UnwordedCreating = Unworded(75);
const QString UnwordedWriting = Unworded(154);
const QString UnwordedClosing = Unworded(176);

// A fileBytes of 0 means the callback writes no file at all, as in the remote and no-output cases.
struct Case {
    const char* name;
    QStringList lines;
    int fileBytes;                   // what the "server" writes when it reports creating the file
    bool onThisComputer;             // the policy
    bool callerGivesUp;              // onLine throws at the second line
    std::optional<QString> failure;  // a part of the message; none for a complete backup
};

}  // namespace

TEST(BackupFakeServer, CompleteOnlyWithTheClosingLineAndTheSizeItReports) {
    // The remote cases expect a message about the file on the server instead of a size check. The
    // "%1" in "remote, nothing begun" is filled in with the target path further down.
    const Case cases[] = {
        {"complete", {Creating, Writing, Closing(1000)}, 1000, true, false, std::nullopt},
        {"no closing line",
         {Creating, Writing},
         1000,
         true,
         false,
         QStringLiteral("A saída do servidor terminou antes da linha de encerramento, em "
                        "\"gbak:writing tables\".")},
        {"size differs",
         {Creating, Writing, Closing(1000)},
         600,
         true,
         false,
         QStringLiteral("O servidor informou 1000 bytes gravados, mas o arquivo tem 600 bytes.")},
        {"no output", {}, 0, true, false, QStringLiteral("O servidor não enviou nenhuma linha.")},
        {"remote, file begun",
         {Creating, Writing},
         0,
         false,
         false,
         QStringLiteral("no servidor está incompleto e não deve ser usado.")},
        {"remote, nothing begun",
         {Writing},
         0,
         false,
         false,
         QStringLiteral("Nenhum arquivo foi gravado com o nome %1 no servidor.")},
        {"caller gives up", {Creating, Writing, Closing(1000)}, 1000, true, true, std::nullopt},
        // Unworded, the closing line has lost its count: the file tells the size.
        {"unworded, complete",
         {UnwordedCreating, UnwordedWriting, UnwordedClosing},
         1000,
         true,
         false,
         std::nullopt},
        {"unworded, no closing line",
         {UnwordedCreating, UnwordedWriting},
         1000,
         true,
         false,
         QStringLiteral("A saída do servidor terminou antes da linha de encerramento, em "
                        "\"can't format message 12:154 -- message file "
                        "/usr/lib/x86_64-linux-gnu/firebird/3.0/firebird.msg not found\".")},
        {"unworded, remote, file begun",
         {UnwordedCreating, UnwordedWriting},
         0,
         false,
         false,
         QStringLiteral("no servidor está incompleto e não deve ser usado.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fake and a fresh temporary folder, so pushed lines, recorded
        // blocks and files never carry over between cases.
        FakeClientControl fake(FAKE_CLIENT_FULL);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("x.gbk"));
        for (const QString& line : c.lines) {
            fake.PushLine(line);
        }
        TIBBackupService backup(fake.Client());
        backup.DatabaseName = QStringLiteral("db.fdb");
        backup.BackupFile = QStringList{target};
        SafeBackupPolicy policy;
        policy.fileOnThisComputer = c.onThisComputer;

        int seen = 0;
        auto onLine = [&](const QString& line) {
            ++seen;
            // The file is written when the creating line arrives, since that is when the server
            // reports creating it. Cases with fileBytes 0 write nothing.
            if ((line == Creating || line == UnwordedCreating) && c.fileBytes > 0) {
                // The file the server was told to write is the last argument of the start block.
                const QByteArray start = fake.Recorded("start");
                // This is the recorded start block from the target path onward. It must differ
                // from target, which shows the server was given a longer name than the final one
                // and the backup is written elsewhere first.
                const QString written =
                    QString::fromUtf8(start.mid(start.indexOf(target.toUtf8())));
                EXPECT_NE(written, target);
                QFile file(written);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                // The QFile closes at the end of this if block, so the bytes are on disk before
                // the fake sends its next line.
                file.write(QByteArray(c.fileBytes, 'b'));
            }
            if (c.callerGivesUp && seen == 2) {
                // Throwing at the second line models a caller that gives up. The same
                // runtime_error must come out of RunSafeBackup, not an EBackupIncomplete.
                throw std::runtime_error("given up");
            }
        };
        std::optional<QString> failure;
        bool gaveUp = false;
        try {
            const SafeBackupResult result = RunSafeBackup(backup, policy, onLine);
            EXPECT_EQ(result.file, target);
            // In the "unworded, complete" case the closing line has no count, so this figure must
            // come from the file itself.
            EXPECT_EQ(result.bytes, c.fileBytes);
            EXPECT_EQ(QFileInfo(target).size(), c.fileBytes);
        } catch (const EBackupIncomplete& e) {
            failure = e.Message();
            // Every incomplete-backup message starts with the same sentence and a carriage return
            // before the detail.
            EXPECT_TRUE(failure->startsWith(QStringLiteral("O backup não foi concluído.\r")))
                << e.what();
        } catch (const std::runtime_error&) {
            gaveUp = true;
        }
        EXPECT_EQ(gaveUp, c.callerGivesUp);
        EXPECT_EQ(failure.has_value(), c.failure.has_value());
        if (failure && c.failure) {
            const QString expected =
                c.failure->contains(QLatin1String("%1")) ? c.failure->arg(target) : *c.failure;
            EXPECT_TRUE(failure->contains(expected)) << failure->toStdString();
        }
        if (failure || gaveUp) {
            // After a failure or a give-up, no file is left under the final name.
            EXPECT_FALSE(QFileInfo::exists(target));
        }
        // Nothing but the final file, and that only after a complete backup.
        const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        // Hidden files are listed too, so a leftover temporary file fails this check. Remote cases
        // leave nothing here even on success.
        EXPECT_EQ(files,
                  (failure || gaveUp || !c.onThisComputer ? QStringList{}
                                                          : QStringList{QStringLiteral("x.gbk")}))
            << files.join(QLatin1Char(' ')).toStdString();
        // BackupFile holds the target again, though the server was told another name, and Verbose
        // is off after the run.
        EXPECT_EQ(backup.BackupFile, QStringList{target});
        EXPECT_FALSE(backup.Verbose());
    }
}

TEST(BackupFakeServer, NamesThatCannotBeBackedUpSafelyAreRefusedBeforeTheStart) {
    FakeClientControl fake(FAKE_CLIENT_FULL);
    QTemporaryDir dir;
    // Its content "old" is checked at the end to show that no refusal touched it.
    const QString existing = dir.filePath(QStringLiteral("old.gbk"));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    struct Refusal {
        QStringList files;
        bool replace;
        EBackupRefused::Reason reason;
        QString says;
    };
    // The refusals are: an existing file without permission to replace it; a folder, even with
    // replacing allowed; a relative path; and two backup files.
    const Refusal refusals[] = {
        {{existing},
         false,
         EBackupRefused::Reason::FileExists,
         QStringLiteral("Já existe um arquivo com o nome %1; o backup não foi feito.")
             .arg(existing)},
        {{dir.path()},
         true,
         EBackupRefused::Reason::BadName,
         QStringLiteral("%1 é uma pasta; o backup não foi feito.").arg(dir.path())},
        {{QStringLiteral("relative.gbk")},
         false,
         EBackupRefused::Reason::BadName,
         QStringLiteral("O arquivo de backup deve ser dado com o caminho completo: relative.gbk")},
        {{dir.filePath(QStringLiteral("a.gbk")), dir.filePath(QStringLiteral("b.gbk"))},
         false,
         EBackupRefused::Reason::BadName,
         QStringLiteral("O backup deve ser gravado em um único arquivo.")},
    };
    for (const Refusal& r : refusals) {
        TIBBackupService backup(fake.Client());
        backup.DatabaseName = QStringLiteral("db.fdb");
        backup.BackupFile = r.files;
        SafeBackupPolicy policy;
        policy.fileOnThisComputer = true;
        policy.replaceExisting = r.replace;
        try {
            // A null onLine is enough here, because each refusal must come before any server line.
            RunSafeBackup(backup, policy, nullptr);
            ADD_FAILURE() << r.says.toStdString();
        } catch (const EBackupRefused& e) {
            EXPECT_EQ(e.WhyRefused(), r.reason);
            EXPECT_EQ(e.Message(), r.says);
        }
        // The counter is never reset on this shared fake, so any attach in an earlier case would
        // also fail every later check.
        EXPECT_EQ(fake.Counter("attach"), 0) << "nothing is started for a refused name";
    }
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
}
