// A backup file read while another thread writes it: the reader gets every byte (unpacked from
// what is on disk for ".zst"), already while the writer goes on, and its end only once the backup
// is complete; a failed backup wakes a waiting reader at once and ends its input; a stop asked by
// the reader ends the writer's next piece; the reader never follows a name that is not the file
// being written.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "jobs/GrowingBackupFile.h"

namespace {

// Bytes shaped like a backup: the backup tool's header, then varied text, in whole 512-byte
// blocks; random enough that zstd writes its blocks as they fill.
QByteArray FakeBackup(qsizetype blocks) {
    QByteArray bytes("\x00\x02\x04\x0a\x00\x00\x00", 7);
    QRandomGenerator random(11);
    while (bytes.size() < blocks * 512) {
        bytes += "item " + QByteArray::number(random.generate64(), 36) + '\x01';
    }
    bytes.truncate(blocks * 512);
    return bytes;
}

// Waits (a bounded while) until `done` holds.
template <typename Condition>
bool WaitFor(Condition done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Packing {
    const char* name;
    FilePacking packing;
};
const Packing Packings[] = {{"plain.gbk", FilePacking::Plain},
                            {"packed.gbk.zst", FilePacking::Zstd}};

class GrowingBackupFiles : public ::testing::Test {
protected:
    QString File(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(GrowingBackupFiles, TheReaderFollowsTheWriterAndEndsOnlyOnceTheBackupIsComplete) {
    const QByteArray backup = FakeBackup(8192);  // 4 MiB
    for (const Packing& p : Packings) {
        SCOPED_TRACE(p.name);
        BackupGrowth growth;
        BackupFileWriter writer(File(p.name), p.packing);
        GrowingBackupInput input(writer.OpenForReading(), writer.TemporaryPath(), p.packing,
                                 growth);
        std::atomic<qint64> read{0};
        std::atomic<bool> finished{false};
        bool readWhileWriting = false;
        std::thread writing([&] {
            GrowthSink sink(writer, growth);
            const qsizetype piece = 32768;
            for (qsizetype at = 0; at < backup.size(); at += piece) {
                sink.Write(backup.constData() + at, std::min(piece, backup.size() - at));
                if (at >= backup.size() / 2 && !readWhileWriting) {
                    // Half written: the reader has bytes before the writer goes on.
                    readWhileWriting = WaitFor([&] { return read.load() > 0; });
                }
            }
            // The whole is on disk, but the backup is not yet found complete.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            writer.Commit(false);
            finished = true;
            growth.Finish(true);
        });
        QByteArray got;
        char buffer[65532];
        for (;;) {
            const qsizetype n = input.Read(buffer, sizeof buffer);
            if (n == 0) {
                break;
            }
            got.append(buffer, n);
            read = got.size();
        }
        const bool endedAfterFinish = finished.load();
        writing.join();
        EXPECT_TRUE(readWhileWriting);
        EXPECT_TRUE(endedAfterFinish);
        EXPECT_FALSE(input.Cut());
        EXPECT_TRUE(got == backup) << got.size() << " of " << backup.size();
        EXPECT_EQ(writer.BackupBytes(), backup.size());
        // The reader read the file the writer wrote, now under its final name.
        EXPECT_TRUE(QFile::exists(File(p.name)));
    }
}

TEST_F(GrowingBackupFiles, AFailedBackupWakesAWaitingReaderAndEndsItsInput) {
    const QByteArray backup = FakeBackup(4096);
    for (const Packing& p : Packings) {
        SCOPED_TRACE(p.name);
        BackupGrowth growth;
        std::optional<BackupFileWriter> writer(std::in_place, File(p.name), p.packing);
        GrowingBackupInput input(writer->OpenForReading(), writer->TemporaryPath(), p.packing,
                                 growth);
        std::atomic<bool> failed{false};
        std::thread writing([&] {
            GrowthSink sink(*writer, growth);
            sink.Write(backup.constData(), backup.size() / 2);
            // The reader has taken what there is and waits for more.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            writer->Discard();
            failed = true;
            growth.Finish(false);
        });
        qint64 got = 0;
        char buffer[65532];
        for (;;) {
            const qsizetype n = input.Read(buffer, sizeof buffer);
            if (n == 0) {
                break;
            }
            got += n;
        }
        const bool wokenByFailure = failed.load();
        writing.join();
        EXPECT_TRUE(wokenByFailure);
        EXPECT_TRUE(input.Cut());
        EXPECT_LT(got, backup.size());
        // Ended for good: asked again, still nothing.
        EXPECT_EQ(input.Read(buffer, sizeof buffer), 0);
        writer.reset();
        EXPECT_TRUE(QDir(dir_.path()).isEmpty());
    }
}

TEST_F(GrowingBackupFiles, AStopEndsTheWritersNextPiece) {
    const QByteArray backup = FakeBackup(4);
    BackupGrowth growth;
    BackupFileWriter writer(File("stopped.gbk"));
    GrowthSink sink(writer, growth);
    sink.Write(backup.constData(), 512);
    growth.Stop();
    EXPECT_THROW(sink.Write(backup.constData() + 512, 512), EBackupStopped);
    EXPECT_EQ(writer.Discard(), QString());
    EXPECT_TRUE(QDir(dir_.path()).isEmpty());
}

TEST_F(GrowingBackupFiles, OnlyTheFileBeingWrittenIsOpenedForReading) {
    const QString other = File("other.gbk");
    QFile decoy(other);
    ASSERT_TRUE(decoy.open(QIODevice::WriteOnly));
    decoy.write(FakeBackup(2));
    decoy.close();
    struct Case {
        const char* name;
        bool link;
    };
    for (const Case c : {Case{"a link in its place", true}, Case{"another file", false}}) {
        SCOPED_TRACE(c.name);
        BackupFileWriter writer(File("target.gbk"));
        const QByteArray temporary = QFile::encodeName(writer.TemporaryPath());
        ASSERT_EQ(unlink(temporary.constData()), 0);
        if (c.link) {
            ASSERT_EQ(symlink(QFile::encodeName(other).constData(), temporary.constData()), 0);
        } else {
            ASSERT_TRUE(QFile::copy(other, writer.TemporaryPath()));
        }
        EXPECT_THROW(writer.OpenForReading(), ELocalFileError);
        ASSERT_EQ(unlink(temporary.constData()), 0);
    }
}
