// quorvex-svc's streamed backup, restore and verify against the real server, named both
// "localhost" and by a name of its own that this program takes for another computer: the backup
// lands on this computer (plain or zstd) with its size and SHA-256, restores to the records of a
// backup the server writes on its own disk, is proved and rotated here; a file that is not the
// backup its counts file records is refused before the server is asked for anything.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "jobs/BackupCounts.h"
#include "jobs/DatabaseState.h"
#include "server/CliRun.h"
#include "support/Fakes.h"
#include "support/Printers.h"
#include "support/RealServerSuite.h"

namespace {

using Counts = QList<QPair<QString, qint64>>;

// A name for the loopback address that is not this computer's, so the server counts as another
// computer's; added to /etc/hosts when missing.
const QString RemoteName = QStringLiteral("quorvex-remote-test");

bool RemoteNameResolves() {
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : hosts.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() > 1 && words.first() == "127.0.0.1" &&
            words.mid(1).contains(RemoteName.toLatin1())) {
            return true;
        }
    }
    hosts.close();
    if (!hosts.open(QIODevice::Append)) {
        return false;
    }
    return hosts.write("127.0.0.1 " + RemoteName.toLatin1() + "\n") > 0;
}

class StreamedJobs : public RealServerSuite {
protected:
    static void SetUpTestSuite() {
        if (!OpenSuiteFolder()) {
            return;
        }
        remote_ = RemoteNameResolves();
        fbtest::CreateDatabase(Source(), 20000);
        fbtest::Isql(QStringLiteral("localhost:") + Source(), QStringLiteral(R"(
CREATE TABLE NOTES (ID INTEGER);
CREATE TABLE EMPTY_T (X INTEGER);
CREATE INDEX ITEMS_NAME ON ITEMS (NAME);
INSERT INTO NOTES VALUES (1);
INSERT INTO NOTES VALUES (2);
COMMIT;
)"));
        // The reference: the server's backup on its own disk, restored by gbak.
        const QString serverBackup = folder_->File(QStringLiteral("server.gbk"));
        fbtest::Gbak({QStringLiteral("-b"), QStringLiteral("localhost:") + Source(), serverBackup});
        const QString reference = folder_->File(QStringLiteral("reference.fdb"));
        fbtest::Gbak(
            {QStringLiteral("-c"), serverBackup, QStringLiteral("localhost:") + reference});
        expected_ = CountsOf(reference);
    }

    static QString Source() { return folder_->File(QStringLiteral("source.fdb")); }

    static Counts CountsOf(const QString& database) {
        return CountTableRecords(Client(), QStringLiteral("localhost:") + database, fbtest::User(),
                                 fbtest::Password());
    }

    // The server names to run against: this computer's, and another's when the name resolves.
    static QStringList Servers() {
        return remote_ ? QStringList{QStringLiteral("localhost"), RemoteName}
                       : QStringList{QStringLiteral("localhost")};
    }

    static CliRun Svc(const QString& server, const QStringList& arguments,
                      const Clock& clock = SystemTime()) {
        return RunCli(Client(), QStringList{QStringLiteral("--server"), server} + arguments, true,
                      nullptr, clock);
    }

    // What the server's folder holds besides the suite's own databases: scratches left behind.
    static QStringList Scratches() {
        return QDir(folder_->Path()).entryList({QStringLiteral("*verificacao*")}, QDir::Files);
    }

    QString Local(const QString& name) const { return local_.filePath(name); }

    static inline Counts expected_;
    static inline bool remote_ = false;
    QTemporaryDir local_;
};

}  // namespace

TEST_F(StreamedJobs, StreamedBackupsRestoreToTheServerSideBackupsCounts) {
    ASSERT_TRUE(expected_.contains({QStringLiteral("ITEMS"), 20000}));
    if (!remote_) {
        ADD_FAILURE() << RemoteName.toStdString() << " could not be added to /etc/hosts";
    }
    int n = 0;
    for (const QString& server : Servers()) {
        for (const QString& name :
             {QStringLiteral("plain.gbk"), QStringLiteral("packed.gbk.zst")}) {
            SCOPED_TRACE((server + QLatin1Char(' ') + name).toStdString());
            const QString file = Local(server + QLatin1Char('-') + name);
            // .zst asks for the stream by itself.
            QStringList backup{QStringLiteral("backup"), Source(), file};
            if (!name.endsWith(QLatin1String(".zst"))) {
                backup << QStringLiteral("--stream");
            }
            const CliRun backedUp = Svc(server, backup);
            ASSERT_EQ(backedUp.code, 0) << backedUp.err.toStdString();
            EXPECT_TRUE(
                backedUp.out.contains(QStringLiteral("contagens de registros desconhecidas")))
                << backedUp.out.toStdString();
            const auto counts = ReadBackupCounts(CountsFileFor(file));
            ASSERT_TRUE(counts.has_value());
            EXPECT_TRUE(counts->complete);
            EXPECT_TRUE(counts->countsUnknown);
            EXPECT_EQ(counts->size, QFileInfo(file).size());
            EXPECT_EQ(counts->sha256.size(), 64);
            EXPECT_EQ(counts->database, Source());
            QFile packed(file);
            ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
            // The zstd frame's magic number, or the backup's own first bytes.
            EXPECT_EQ(packed.read(4) == QByteArray("\x28\xB5\x2F\xFD", 4),
                      name.endsWith(QLatin1String(".zst")));
            EXPECT_TRUE(
                QDir(local_.path()).entryList({QStringLiteral("*.incompleto-*")}).isEmpty());

            const QString restored = folder_->File(QStringLiteral("restored-%1.fdb").arg(++n));
            QStringList restore{QStringLiteral("restore"), file, restored};
            if (!name.endsWith(QLatin1String(".zst"))) {
                restore << QStringLiteral("--stream");
            }
            const CliRun restoredRun = Svc(server, restore);
            ASSERT_EQ(restoredRun.code, 0) << restoredRun.err.toStdString();
            EXPECT_EQ(CountsOf(restored), expected_);

            // A replace reads the file twice: once into its scratch, once into the target.
            const CliRun replaced = Svc(server, restore + QStringList{QStringLiteral("--replace")});
            ASSERT_EQ(replaced.code, 0) << replaced.err.toStdString();
            EXPECT_EQ(CountsOf(restored), expected_);

            const CliRun verified =
                Svc(server, {QStringLiteral("verify"), file, QStringLiteral("--stream")});
            EXPECT_EQ(verified.code, 0) << verified.err.toStdString();
            EXPECT_TRUE(verified.out.contains(QStringLiteral("Backup provado")));
            EXPECT_TRUE(Scratches().isEmpty()) << Scratches().join(QLatin1Char(' ')).toStdString();
        }
    }
}

TEST_F(StreamedJobs, ProvenRotatedStreamedBackupsStayOnThisComputer) {
    const QString server = Servers().last();
    SCOPED_TRACE(server.toStdString());
    FixedClock clock(QDate(2026, 3, 1));
    const QString pattern = Local(QStringLiteral("Q_{date}.gbk.zst"));
    for (int day = 1; day <= 3; ++day) {
        clock.Set(QDate(2026, 3, day));
        const CliRun run =
            Svc(server,
                {QStringLiteral("backup"), Source(), pattern, QStringLiteral("--verify"),
                 QStringLiteral("--keep"), QStringLiteral("2")},
                clock);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("completo e provado")))
            << run.out.toStdString();
    }
    EXPECT_EQ(QDir(local_.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("Q_2026_03_02.gbk.zst"),
                           QStringLiteral("Q_2026_03_02.gbk.zst.counts"),
                           QStringLiteral("Q_2026_03_03.gbk.zst"),
                           QStringLiteral("Q_2026_03_03.gbk.zst.counts")}));
    for (const QString& day : {QStringLiteral("02"), QStringLiteral("03")}) {
        const QString file = Local(QStringLiteral("Q_2026_03_%1.gbk.zst").arg(day));
        const auto counts = ReadBackupCounts(CountsFileFor(file));
        ASSERT_TRUE(counts.has_value());
        EXPECT_TRUE(counts->proven.isValid());
        // The proof counted what the stream could not tell.
        EXPECT_FALSE(counts->countsUnknown);
        EXPECT_EQ(counts->tables, expected_);
        EXPECT_EQ(counts->size, QFileInfo(file).size());
    }
    // The proof's scratch was on the server's side, beside the database, and is gone.
    EXPECT_TRUE(Scratches().isEmpty());
}

TEST_F(StreamedJobs, AFileThatIsNotItsRecordedBackupIsRefusedBeforeTheServerActs) {
    const QString server = Servers().last();
    // A good streamed backup of each kind, read back with its counts file.
    struct Good {
        QByteArray bytes;
        QByteArray counts;
        QString name;
    };
    auto backUp = [&](const QString& name) {
        const QString file = Local(name);
        EXPECT_EQ(
            Svc(server, {QStringLiteral("backup"), Source(), file, QStringLiteral("--stream")})
                .code,
            0);
        QFile backup(file);
        QFile counts(CountsFileFor(file));
        EXPECT_TRUE(backup.open(QIODevice::ReadOnly) && counts.open(QIODevice::ReadOnly));
        return Good{backup.readAll(), counts.readAll(), name};
    };
    const Good packed = backUp(QStringLiteral("good.gbk.zst"));
    const Good plain = backUp(QStringLiteral("good.gbk"));
    ASSERT_FALSE(packed.bytes.isEmpty() || plain.bytes.isEmpty());

    // `data` (from the good backup `from`) under another name, with the good one's counts file
    // with its hash replaced by `hash` when given; none when `hash` is null.
    auto copy = [&](const QString& name, const QByteArray& data, const char* hash,
                    const Good& from) {
        const QString path = Local(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data);
        out.close();
        if (hash != nullptr) {
            QByteArray text = from.counts;
            text.replace("backup " + from.name.toUtf8(), "backup " + name.toUtf8());
            if (*hash != '\0') {
                const qsizetype at = text.indexOf("sha256 ") + 7;
                text.replace(at, 64, QByteArray(hash).leftJustified(64, '0'));
            }
            QFile c(CountsFileFor(path));
            EXPECT_TRUE(c.open(QIODevice::WriteOnly));
            c.write(text);
        }
        return path;
    };
    auto flip = [](QByteArray data) {
        data[data.size() / 2] = static_cast<char>(~data[data.size() / 2]);
        return data;
    };
    const QByteArray& bytes = packed.bytes;
    struct Case {
        QString file;
        const char* says;
    };
    const Case cases[] = {
        {copy(QStringLiteral("other-hash.gbk.zst"), bytes, "0123abcd", packed), "SHA-256"},
        // One byte changed: the hash tells where the backup's own format cannot.
        {copy(QStringLiteral("flipped.gbk"), flip(plain.bytes), "", plain), "SHA-256"},
        {copy(QStringLiteral("flipped.gbk.zst"), flip(bytes), "", packed), "danificado"},
        {copy(QStringLiteral("cut.gbk.zst"), bytes.left(bytes.size() - 100), "", packed),
         "está cortado ou foi alterado"},
        {copy(QStringLiteral("cut-alone.gbk"), plain.bytes.left(plain.bytes.size() - 100), nullptr,
              plain),
         "está incompleto"},
        {copy(QStringLiteral("cut-alone.gbk.zst"), bytes.left(bytes.size() / 2), nullptr, packed),
         "está incompleto"},
        {copy(QStringLiteral("text.gbk.zst"), QByteArray(4096, 'q'), nullptr, packed),
         "não está no formato zstd"},
        {copy(QStringLiteral("text.gbk"), QByteArray(4096, 'q'), nullptr, plain),
         "não é um backup do Firebird"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const CliRun verified =
            Svc(server, {QStringLiteral("verify"), c.file, QStringLiteral("--stream")});
        EXPECT_EQ(verified.code, 1);
        EXPECT_TRUE(verified.err.contains(QStringLiteral("Backup NÃO provado")));
        EXPECT_TRUE(verified.err.contains(QString::fromUtf8(c.says))) << verified.err.toStdString();
        // Refused before any restore: no scratch was named, none made.
        EXPECT_FALSE(verified.err.contains(QStringLiteral("verificacao")));
        EXPECT_TRUE(Scratches().isEmpty());

        const QString target = folder_->File(QStringLiteral("refused-%1.fdb").arg(++n));
        const CliRun restored =
            Svc(server, {QStringLiteral("restore"), c.file, target, QStringLiteral("--stream")});
        EXPECT_EQ(restored.code, 1);
        EXPECT_TRUE(restored.err.contains(QStringLiteral("Nada foi alterado no servidor")))
            << restored.err.toStdString();
        EXPECT_TRUE(restored.err.contains(QString::fromUtf8(c.says))) << restored.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST_F(StreamedJobs, AnExistingFileIsKeptUnlessOverwriteIsGiven) {
    const QString server = Servers().last();
    const QString file = Local(QStringLiteral("taken.gbk"));
    QFile taken(file);
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("keep me");
    taken.close();
    const CliRun refused =
        Svc(server, {QStringLiteral("backup"), Source(), file, QStringLiteral("--stream")});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("--overwrite"))) << refused.err.toStdString();
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), QByteArray("keep me"));
    taken.close();

    const CliRun replaced =
        Svc(server, {QStringLiteral("backup"), Source(), file, QStringLiteral("--stream"),
                     QStringLiteral("--overwrite")});
    EXPECT_EQ(replaced.code, 0) << replaced.err.toStdString();
    EXPECT_EQ(ReadBackupCounts(CountsFileFor(file))->size, QFileInfo(file).size());
    EXPECT_GT(QFileInfo(file).size(), 100000);
}
