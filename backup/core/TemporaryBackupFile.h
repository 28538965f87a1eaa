#pragma once
// The file a backup through the server's tools is written to before it takes its final name.

#include <QString>

#include <sys/types.h>

// A file beside the backup file, named after it with ".incompleto-" and a random suffix, created
// here empty where nothing was (never through a link): the tool then writes over a file of this
// run and of no one else. It is removed when the object goes, unless it has been renamed or
// removed meanwhile, so a run cut short (a terminal closed in the middle) leaves nothing behind.
class TemporaryBackupFile {
public:
    // Raises EInOutError, naming the file and the reason, when it cannot be created.
    explicit TemporaryBackupFile(const QString& backupFile);
    ~TemporaryBackupFile();
    TemporaryBackupFile(const TemporaryBackupFile&) = delete;
    TemporaryBackupFile& operator=(const TemporaryBackupFile&) = delete;

    const QString& Path() const { return path_; }

private:
    QString path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
