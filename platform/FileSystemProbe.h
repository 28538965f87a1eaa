#pragma once
// Questions about this workstation's file systems, behind an interface that tests replace.

#include <QString>

#include <cstdint>
#include <optional>

class FileSystemProbe {
public:
    virtual ~FileSystemProbe() = default;
    // All free bytes of the file system holding the path (or its nearest existing folder);
    // nothing when the query fails.
    virtual std::optional<int64_t> FreeBytes(const QString& path) const = 0;
    // Whether two paths (or their nearest existing folders) lie on one file system; nothing when
    // either cannot be examined.
    virtual std::optional<bool> SameFileSystem(const QString& a, const QString& b) const = 0;
    // Whether a file, not a folder, exists at the path.
    virtual bool FileExists(const QString& path) const = 0;
};

class PosixFileSystemProbe : public FileSystemProbe {
public:
    std::optional<int64_t> FreeBytes(const QString& path) const override;
    std::optional<bool> SameFileSystem(const QString& a, const QString& b) const override;
    bool FileExists(const QString& path) const override;
};

// The nearest folder of the path that exists ("/" at the latest for an absolute path; empty
// when nothing exists, e.g. for a relative path in a missing folder).
QString NearestExistingFolder(const QString& path);
