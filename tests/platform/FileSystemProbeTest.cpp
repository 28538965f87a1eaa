/*
 * Tests the POSIX file system probe and NearestExistingFolder against a temporary tree that SetUp
 * makes: a folder a/b and an empty file a/file.gbk. The cases cover walking up from missing paths,
 * free space measured through the nearest existing folder, device comparison, and existence checks
 * that count files only.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/FileSystemProbe.h"

namespace {

class FileSystemProbeTest : public ::testing::Test {
protected:
    // The ASSERTs stop the test in SetUp when the tree cannot be made, so no expectation runs
    // against a partial tree.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
        QFile file(dir.filePath(QStringLiteral("a/file.gbk")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Joins with a slash and does no cleaning, so a trailing slash in relative survives, as one
    // case needs.
    QString Path(const QString& relative) const { return dir.path() + QLatin1Char('/') + relative; }

    QTemporaryDir dir;
    PosixFileSystemProbe probe;
};

TEST_F(FileSystemProbeTest, NearestExistingFolderWalksUpToAFolderThatExists) {
    // A path that exists comes back exactly as given, trailing slash included. A missing path or a
    // file gives its nearest existing parent. An absolute missing path climbs to "/". Relative,
    // Windows-style and empty paths give an empty string.
    const struct {
        QString path;
        QString expected;
    } cases[] = {
        {Path(QStringLiteral("a/b")), Path(QStringLiteral("a/b"))},
        {Path(QStringLiteral("a/b/")), Path(QStringLiteral("a/b/"))},
        {Path(QStringLiteral("a/b/missing/deeper/x.gbk")), Path(QStringLiteral("a/b"))},
        {Path(QStringLiteral("a/file.gbk")), Path(QStringLiteral("a"))},
        {QStringLiteral("/no-such-folder-quorvex/x.gbk"), QStringLiteral("/")},
        {QStringLiteral("no-such-folder-quorvex/x.gbk"), QString()},
        {QStringLiteral("D:\\COPIAS\\x.gbk"), QString()},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NearestExistingFolder(c.path), c.expected) << c.path.toStdString();
    }
}

TEST_F(FileSystemProbeTest, FreeBytesMeasuresTheNearestExistingFolder) {
    const std::optional<int64_t> folder = probe.FreeBytes(dir.path());
    ASSERT_TRUE(folder.has_value());
    EXPECT_GT(*folder, 0);
    // A file that does not exist yet is measured on the file system that will hold it; the
    // figure may move a little between the two queries.
    const std::optional<int64_t> missing = probe.FreeBytes(Path(QStringLiteral("a/new/x.gbk")));
    ASSERT_TRUE(missing.has_value());
    // The tolerance is 64 * 1024 * 1024 = 67108864 bytes, allowing for other writes between the
    // two queries.
    EXPECT_NEAR(static_cast<double>(*missing), static_cast<double>(*folder), 64.0 * 1024 * 1024);
    // "D:\" has no existing folder to measure, so there is no figure at all.
    EXPECT_FALSE(probe.FreeBytes(QStringLiteral("D:\\")).has_value());
}

TEST_F(FileSystemProbeTest, SameFileSystemComparesDevices) {
    EXPECT_EQ(probe.SameFileSystem(Path(QStringLiteral("a/b/x.gbk")), Path(QStringLiteral("a/y"))),
              std::optional<bool>(true));
    // /proc is a file system of its own on every Linux system.
    EXPECT_EQ(probe.SameFileSystem(QStringLiteral("/proc/self"), dir.path()),
              std::optional<bool>(false));
    // A path that cannot be placed gives no answer rather than false.
    EXPECT_FALSE(probe.SameFileSystem(QStringLiteral("C:\\DADOS"), dir.path()).has_value());
}

// Folders, missing paths and the empty name all count as absent.
TEST_F(FileSystemProbeTest, FileExistsOnlyForFiles) {
    EXPECT_TRUE(probe.FileExists(Path(QStringLiteral("a/file.gbk"))));
    EXPECT_FALSE(probe.FileExists(Path(QStringLiteral("a/b"))));
    EXPECT_FALSE(probe.FileExists(Path(QStringLiteral("a/missing.gbk"))));
    EXPECT_FALSE(probe.FileExists(QString()));
}

}  // namespace
