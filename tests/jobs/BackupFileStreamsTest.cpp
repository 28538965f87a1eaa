// Backup files written and read in one pass: the zstd frame the zstd tool reads and writes, the
// size and SHA-256 of the file counted on the way, bad input refused with its reason, a file that
// takes its final name only when complete, and memory that does not grow with the backup.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "jobs/BackupFileStreams.h"
#include "support/Files.h"

namespace {

// Bytes shaped like a backup: the backup tool's header, then text and numbers (compressible,
// but not trivially), in whole 512-byte blocks.
QByteArray FakeBackup(qsizetype blocks) {
    QByteArray bytes("\x00\x02\x04\x0a\x00\x00\x00", 7);
    QRandomGenerator random(7);
    while (bytes.size() < blocks * 512) {
        bytes += "item number " + QByteArray::number(random.bounded(1000000)) + '\x01';
    }
    bytes.truncate(blocks * 512);
    return bytes;
}

void WriteThrough(BackupFileWriter& writer, const QByteArray& bytes, qsizetype piece = 1023) {
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        writer.Write(bytes.constData() + at, std::min(piece, bytes.size() - at));
    }
}

QStringList Leftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.incompleto-*")}, QDir::Files | QDir::System);
}

// Runs a program; its standard output.
QByteArray RunProgram(const QString& program, const QStringList& arguments,
                      int* exitCode = nullptr) {
    QProcess p;
    p.start(program, arguments);
    EXPECT_TRUE(p.waitForFinished(60000));
    if (exitCode != nullptr) {
        *exitCode = p.exitCode();
    }
    return p.readAllStandardOutput();
}

// The peak resident memory since the last reset, in KiB.
qint64 PeakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

bool ResetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

class BackupFiles : public ::testing::Test {
protected:
    QString File(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(BackupFiles, ZstdFilesAreTheZstdToolsBothWays) {
    const QByteArray backup = FakeBackup(600);
    const QString ours = File(QStringLiteral("ours.gbk.zst"));
    BackupFileWriter writer(ours);
    WriteThrough(writer, backup);
    EXPECT_FALSE(writer.Commit(false));

    // The file's size and hash are the ones on disk; the backup's size the one written.
    const QByteArray onDisk = ReadFile(ours);
    EXPECT_EQ(writer.FileBytes(), onDisk.size());
    EXPECT_EQ(writer.FileSha256(),
              QCryptographicHash::hash(onDisk, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(writer.BackupBytes(), backup.size());
    EXPECT_LT(onDisk.size(), backup.size() / 2);
    EXPECT_EQ(RunProgram(QStringLiteral("/usr/bin/zstd"), {QStringLiteral("-dcq"), ours}), backup);
    EXPECT_TRUE(Leftovers(dir_.path()).isEmpty());

    // And what the tool packs, in two frames, reads back whole.
    const QString plain = File(QStringLiteral("plain.gbk"));
    WriteFile(plain, backup);
    const QString theirs = File(QStringLiteral("theirs.gbk.zst"));
    QProcess pack;
    pack.setStandardOutputFile(theirs);
    pack.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"),
                QStringLiteral("head -c 102400 '%1' | zstd -qc; tail -c +102401 '%1' | zstd -qc")
                    .arg(plain)});
    ASSERT_TRUE(pack.waitForFinished(60000));
    BackupFileReader reader(theirs);
    QByteArray read;
    char piece[5000];
    for (qsizetype n; (n = reader.Read(piece, sizeof piece)) > 0;) {
        read.append(piece, n);
    }
    EXPECT_EQ(read, backup);
    EXPECT_EQ(reader.FileBytes(), QFileInfo(theirs).size());
    EXPECT_EQ(reader.FileSha256(),
              QCryptographicHash::hash(ReadFile(theirs), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(reader.BackupBytes(), backup.size());

    const BackupFileFacts facts = InspectBackupFile(theirs);
    EXPECT_TRUE(facts.compressed);
    EXPECT_EQ(facts.fileSha256, reader.FileSha256());
    EXPECT_EQ(facts.backupBytes, backup.size());
}

TEST_F(BackupFiles, BadInputIsRefusedWithItsReason) {
    const QByteArray backup = FakeBackup(300);
    const QString packedPath = File(QStringLiteral("good.gbk.zst"));
    {
        BackupFileWriter writer(packedPath);
        WriteThrough(writer, backup);
        writer.Commit(false);
    }
    const QByteArray packed = ReadFile(packedPath);
    QByteArray damaged = packed;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    QByteArray badVersion = backup;
    badVersion[3] = 0;

    struct Case {
        const char* name;
        const char* file;
        QByteArray bytes;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a backup named .zst", "plain.gbk.zst", backup, "não está no formato zstd"},
        {"text named .zst", "text.zst", QByteArray("just some text\n"), "não está no formato zstd"},
        {"a zstd frame cut in half", "half.gbk.zst", packed.left(packed.size() / 2),
         "está incompleto: o conteúdo zstd termina antes do fim"},
        {"a zstd frame without its last byte", "last.gbk.zst", packed.chopped(1),
         "está incompleto: o conteúdo zstd termina antes do fim"},
        {"a damaged zstd frame", "damaged.gbk.zst", damaged, "está danificado (zstd: "},
        {"an empty .zst", "empty.gbk.zst", {}, "está vazio"},
        {"a text file", "notes.gbk", QByteArray("Quorvex backup notes\n"),
         "não é um backup do Firebird"},
        {"a header with version 0", "v0.gbk", badVersion, "não é um backup do Firebird"},
        {"a backup cut mid-block", "cut.gbk", backup.left(100000),
         "está incompleto: o backup termina no meio de um bloco, depois de 100000 bytes"},
        {"an empty file", "empty.gbk", {}, "está vazio"},
        {"zstd of a text file", "text2.gbk.zst", {}, "não é um backup do Firebird"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = File(QString::fromUtf8(c.file));
        if (QLatin1String(c.file) == QLatin1String("text2.gbk.zst")) {
            WriteFile(path, RunProgram(QStringLiteral("/bin/sh"),
                                       {QStringLiteral("-c"),
                                        QStringLiteral("printf 'no backup here' | zstd -qc")}));
        } else {
            WriteFile(path, c.bytes);
        }
        try {
            InspectBackupFile(path);
            ADD_FAILURE() << "accepted";
        } catch (const EStreamDataError& e) {
            EXPECT_TRUE(
                e.Message().startsWith(QStringLiteral("O arquivo ") + path + QLatin1Char(' ')))
                << e.what();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.reason))) << e.what();
        }
    }
    EXPECT_EQ(InspectBackupFile(packedPath).backupBytes, backup.size());
}

TEST_F(BackupFiles, TheFinalNameAppearsOnlyForACommittedWhole) {
    const QByteArray backup = FakeBackup(4);
    const QString target = File(QStringLiteral("b.gbk"));

    // Abandoned half-way: nothing under either name.
    {
        BackupFileWriter writer(target);
        WriteThrough(writer, backup.left(1024));
        EXPECT_TRUE(QFileInfo::exists(writer.TemporaryPath()));
        EXPECT_EQ(QFileInfo(writer.TemporaryPath()).permissions() & 0x0077, 0);
    }
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(Leftovers(dir_.path()).isEmpty());

    // A backup cut mid-block is refused at the commit, and leaves nothing.
    {
        BackupFileWriter writer(target);
        WriteThrough(writer, backup.left(1500));
        EXPECT_THROW(writer.Commit(true), EStreamDataError);
    }
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(Leftovers(dir_.path()).isEmpty());

    // An existing file stays unless replacing is allowed.
    WriteFile(target, "older backup");
    {
        BackupFileWriter writer(target);
        WriteThrough(writer, backup);
        EXPECT_THROW(writer.Commit(false), ELocalFileError);
    }
    EXPECT_EQ(ReadFile(target), QByteArray("older backup"));
    EXPECT_TRUE(Leftovers(dir_.path()).isEmpty());
    {
        BackupFileWriter writer(target);
        WriteThrough(writer, backup);
        EXPECT_TRUE(writer.Commit(true));
    }
    EXPECT_EQ(ReadFile(target), backup);

    // A final name that is a link: the link is refused or replaced, never written through.
    const QString victim = File(QStringLiteral("victim.txt"));
    WriteFile(victim, "not a backup, not to be touched");
    const QString linked = File(QStringLiteral("linked.gbk"));
    ASSERT_TRUE(QFile::link(victim, linked));
    {
        BackupFileWriter writer(linked);
        WriteThrough(writer, backup);
        EXPECT_THROW(writer.Commit(false), ELocalFileError);
    }
    {
        BackupFileWriter writer(linked);
        WriteThrough(writer, backup);
        writer.Commit(true);
    }
    EXPECT_FALSE(QFileInfo(linked).isSymLink());
    EXPECT_EQ(ReadFile(linked), backup);
    EXPECT_EQ(ReadFile(victim), QByteArray("not a backup, not to be touched"));
    EXPECT_TRUE(Leftovers(dir_.path()).isEmpty());
}

TEST_F(BackupFiles, MemoryStaysFlatWhateverTheBackupsSize) {
    // 96 MiB each way, compressed and not: far beyond what the pieces and zstd's window hold.
    const qsizetype blocks = 96 * 2048;
    QByteArray piece = FakeBackup(128);  // 64 KiB, reused for every piece
    const QString packed = File(QStringLiteral("big.gbk.zst"));
    const QString plain = File(QStringLiteral("big.gbk"));
    ASSERT_TRUE(ResetPeak()) << "the peak memory cannot be reset here";
    const qint64 before = PeakKiB();
    for (const QString& path : {packed, plain}) {
        BackupFileWriter writer(path);
        for (qsizetype written = 0; written < blocks; written += 128) {
            writer.Write(piece.constData(), piece.size());
            // Later pieces differ from the first, as a real backup's would.
            piece[100] = static_cast<char>(written);
        }
        writer.Commit(false);
        EXPECT_EQ(InspectBackupFile(path).backupBytes, blocks * 512);
    }
    const qint64 growth = PeakKiB() - before;
    EXPECT_LT(growth, 32 * 1024) << "peak memory grew by " << growth << " KiB";
}
