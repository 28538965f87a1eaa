#pragma once
// Backup files on this computer, written and read in one pass as the server streams them.
//
// A file is written under a temporary name beside its final one (created new, never through a
// link, readable by its owner only) and takes the final name only when the caller says the whole
// is there; an existing file under that name is replaced only when allowed. Otherwise the
// temporary goes, and the final name never shows a part of a backup.
//
// A name ending in ".zst" is one zstd frame (with its checksum), which the zstd tool unpacks:
// `zstd -dc FILE | gbak -c stdin DB` restores it as well. Either way the size and SHA-256 of the
// file as it lies on disk are counted in the same pass.
//
// Buffers: a write holds the piece the server sent (one reply) and, for ".zst", the compressor's
// output buffer (ZSTD_CStreamOutSize, 128 KiB) and its context (a few MiB at level 3); a read
// holds the piece the server asked for (at most 64 KiB), and for ".zst" the unpacker's input
// buffer (ZSTD_DStreamInSize, 128 KiB) and the frame's window. None grows with the backup.

#include <QByteArray>
#include <QString>

#include <memory>

#include "ByteChain.h"
#include "services/ServiceStreams.h"

// A file on this computer cannot be created, written, read or named; the message says which and
// why, in the user's words.
class ELocalFileError : public Exception {
public:
    using Exception::Exception;
};

// Whether a backup file name asks for zstd.
bool IsZstdName(const QString& path);

// How a backup file lies on disk: as the server wrote it, or one zstd frame.
enum class FilePacking { Plain, Zstd };

// The packing a name asks for.
inline FilePacking PackingFor(const QString& path) {
    return IsZstdName(path) ? FilePacking::Zstd : FilePacking::Plain;
}

// The file under a temporary name until Commit.
class FileSink : public ByteSink {
public:
    // Creates the temporary file `finalPath` + ".incompleto-" + a random suffix, exclusively and
    // without following links. Raises ELocalFileError.
    explicit FileSink(QString finalPath);
    // Removes the temporary file unless it was committed.
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Raises ELocalFileError (the file system full, say); the temporary stays until discarded.
    void Write(const char* data, qsizetype size) override;

    // Puts the file on disk and gives it the final name. An existing file there is replaced only
    // when `replaceExisting`; otherwise, and on any failure, ELocalFileError, and the temporary
    // is removed. Returns whether an earlier file was replaced.
    bool Commit(bool replaceExisting);

    // Removes the temporary file now; empty when it is gone, else why it is not.
    QString Discard();

    // A new descriptor that reads this very file from its start, for a reader that follows it as
    // it grows: opened by the temporary name without following a link, and refused unless it is
    // the file this sink writes. Raises ELocalFileError. Before Commit or Discard only.
    int OpenForReading() const;

    const QString& FinalPath() const { return final_; }
    const QString& TemporaryPath() const { return temporary_; }
    bool Committed() const { return committed_; }

private:
    QString final_;
    QString temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

// A file read from its start.
class FileSource : public ByteSource {
public:
    // Raises ELocalFileError when it cannot be opened or is not a plain file.
    explicit FileSource(const QString& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    qsizetype Read(char* data, qsizetype capacity) override;

private:
    QString path_;
    int fd_ = -1;
};

// A streamed backup on its way into a file: StreamBackup writes into it, and Commit names the
// file once StreamBackup returned. The backup is checked as it passes (it must be one, and
// whole); a ".zst" name compresses it.
class BackupFileWriter : public ByteSink {
public:
    // Raises ELocalFileError when the temporary file cannot be created.
    explicit BackupFileWriter(const QString& finalPath, int zstdLevel = 3);
    // Packed as `packing` says whatever the name: for a name a backup passes through on its way
    // to its own (NAME.zst.a-provar).
    BackupFileWriter(const QString& finalPath, FilePacking packing, int zstdLevel = 3);
    ~BackupFileWriter() override;

    void Write(const char* data, qsizetype size) override;

    // Ends the file (the compressed frame's end) and names it; raises EStreamDataError for
    // bytes that are not a whole backup, ELocalFileError as FileSink::Commit. The temporary is
    // gone after any failure. Returns whether an earlier file was replaced.
    bool Commit(bool replaceExisting);
    // Removes the temporary file; empty when it is gone, else why it is not.
    QString Discard() { return file_.Discard(); }
    // As FileSink::OpenForReading: the file as it lies on disk, packed, while it is written.
    int OpenForReading() const { return file_.OpenForReading(); }

    const QString& TemporaryPath() const { return file_.TemporaryPath(); }
    // Once committed: the file's size and SHA-256 (hexadecimal) as it lies on disk, and the
    // backup's own size (the same unless compressed).
    qint64 FileBytes() const { return fileBytes_->Result(); }
    QByteArray FileSha256() const { return fileSha_->Result(); }
    qint64 BackupBytes() const { return backupBytes_->Result(); }

private:
    FileSink file_;
    WriteChain chain_;
    ByteCount* backupBytes_ = nullptr;
    ByteCount* fileBytes_ = nullptr;
    Sha256Digest* fileSha_ = nullptr;
};

// A backup file on its way to the server: StreamRestore reads from it. A ".zst" name unpacks it.
// The bytes are checked as they pass (not zstd, a damaged or cut frame, not a backup, a backup
// cut short), raising EStreamDataError; the server then fails the restore. To refuse bad input
// before the server is touched, InspectBackupFile first.
class BackupFileReader : public ByteSource {
public:
    // Raises ELocalFileError when the file cannot be opened.
    explicit BackupFileReader(const QString& path);
    // Unpacked as `packing` says whatever the name.
    BackupFileReader(const QString& path, FilePacking packing);
    // The file's bytes as `origin` gives them (a file still being written, say); `path` names it
    // in messages.
    BackupFileReader(std::unique_ptr<ByteSource> origin, const QString& path, FilePacking packing);

    qsizetype Read(char* data, qsizetype capacity) override;

    // Once read to the end: the file's size and SHA-256 (hexadecimal), and the backup's size.
    qint64 FileBytes() const { return fileBytes_->Result(); }
    QByteArray FileSha256() const { return fileSha_->Result(); }
    qint64 BackupBytes() const { return backupBytes_->Result(); }
    // Reads what is left, so the results above cover the whole file.
    void Drain() { chain_.Drain(); }

private:
    std::unique_ptr<ByteSource> file_;
    ReadChain chain_;
    ByteCount* fileBytes_ = nullptr;
    Sha256Digest* fileSha_ = nullptr;
    ByteCount* backupBytes_ = nullptr;
};

struct BackupFileFacts {
    qint64 fileBytes = 0;
    QByteArray fileSha256;  // hexadecimal
    qint64 backupBytes = 0;
    bool compressed = false;
};

// Reads a backup file once to its end without the server: it must be a whole backup (unpacked
// first for ".zst"). Raises ELocalFileError or EStreamDataError with the reason.
BackupFileFacts InspectBackupFile(const QString& path);
BackupFileFacts InspectBackupFile(const QString& path, FilePacking packing);

// A backup file as a restore's input: read through a BackupFileReader from its first byte at
// every start of an action (a restore that replaces a database reads it twice), with its checks.
// The file is opened when the server first asks for bytes; ELocalFileError then, as the reader.
class BackupFileInput : public ByteSource {
public:
    BackupFileInput(QString path, FilePacking packing);
    ~BackupFileInput() override;

    qsizetype Read(char* data, qsizetype capacity) override;
    void Rewind() override { reader_.reset(); }

private:
    QString path_;
    FilePacking packing_;
    std::unique_ptr<BackupFileReader> reader_;
};
