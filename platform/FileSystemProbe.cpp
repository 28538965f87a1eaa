#include "FileSystemProbe.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

bool IsFolder(const QString& path) {
    struct stat info {};
    return stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The path without its last component; empty when it has no folder part of its own.
QString ParentOf(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return {};
    }
    if (slash == 0) {
        return trimmed.size() > 1 ? QStringLiteral("/") : QString();
    }
    return trimmed.left(slash);
}

}  // namespace

QString NearestExistingFolder(const QString& path) {
    // Only the folders the path names count: a relative name is not silently measured in the
    // current directory.
    for (QString candidate = path; !candidate.isEmpty(); candidate = ParentOf(candidate)) {
        if (IsFolder(candidate)) {
            return candidate;
        }
    }
    return {};
}

std::optional<int64_t> PosixFileSystemProbe::FreeBytes(const QString& path) const {
    const QString folder = NearestExistingFolder(path);
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    struct statvfs info {};
    if (statvfs(QFile::encodeName(folder).constData(), &info) != 0) {
        return std::nullopt;
    }
    // All free blocks, also those reserved for the super-user, as the Windows figure counts them.
    return static_cast<int64_t>(info.f_bfree) * static_cast<int64_t>(info.f_frsize);
}

std::optional<bool> PosixFileSystemProbe::SameFileSystem(const QString& a, const QString& b) const {
    const QString folderA = NearestExistingFolder(a);
    const QString folderB = NearestExistingFolder(b);
    if (folderA.isEmpty() || folderB.isEmpty()) {
        return std::nullopt;
    }
    struct stat infoA {};
    struct stat infoB {};
    if (stat(QFile::encodeName(folderA).constData(), &infoA) != 0 ||
        stat(QFile::encodeName(folderB).constData(), &infoB) != 0) {
        return std::nullopt;
    }
    return infoA.st_dev == infoB.st_dev;
}

bool PosixFileSystemProbe::FileExists(const QString& path) const {
    if (path.isEmpty()) {
        return false;
    }
    struct stat info {};
    return stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}
