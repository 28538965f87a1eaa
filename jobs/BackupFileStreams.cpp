/*
 * Implements backup files on local disk. FileSink writes raw bytes into an exclusively created
 * temporary file and renames it into place on Commit, and FileSource reads a regular file.
 * BackupFileWriter puts a WriteChain in front of the sink: a format check and a count of the
 * backup's own bytes, then optional zstd compression, then a count and SHA-256 of what reaches the
 * disk. BackupFileReader adds the same kinds of stages in the opposite order over a source.
 * BackupFileInput opens its reader only on the first Read and drops it on Rewind, so each pass
 * starts again from the first byte.
 */
#include "BackupFileStreams.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemReason.h"

namespace {

// Gives the path in the file system's encoding for the POSIX calls below.
QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

QString TemporarySuffix() {
    // 36^6 names: a clash is retried, never reused.
    return QStringLiteral(".incompleto-") +
           QString::number(QRandomGenerator::global()->generate64() % 2176782336u, 36);
}

QString FileWords(const QString& path) {
    return QStringLiteral("O arquivo %1").arg(path);
}

// Makes a rename in `folder` durable.
void SyncFolder(const QString& folder) {
    // O_DIRECTORY makes the open fail on anything but a folder; a failed open or fsync is passed
    // over, and the rename already done stands.
    const int fd = open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

bool IsZstdName(const QString& path) {
    return path.endsWith(QLatin1String(".zst"), Qt::CaseInsensitive);
}

// ---- FileSink ----

FileSink::FileSink(QString finalPath) : final_(std::move(finalPath)) {
    // Up to 16 names are tried; only EEXIST (a name already taken) leads to another try, so after
    // 16 clashes fd_ is still -1 and the check below raises.
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temporary_ = final_ + TemporarySuffix();
        fd_ = open(Native(temporary_).constData(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0 && errno != EEXIST) {
            // errno is saved before building the message, since the QString work could change it.
            const int error = errno;
            throw ELocalFileError(QStringLiteral("Não foi possível criar o arquivo %1 (%2); o "
                                                 "backup não foi feito.")
                                      .arg(temporary_, SystemReason(error)));
        }
    }
    if (fd_ < 0) {
        throw ELocalFileError(
            QStringLiteral("Não foi possível criar um arquivo temporário ao lado de %1.")
                .arg(final_));
    }
}

FileSink::~FileSink() {
    Discard();
}

void FileSink::Write(const char* data, qsizetype size) {
    if (fd_ < 0) {
        throw ELocalFileError(QStringLiteral("O arquivo %1 já foi fechado.").arg(temporary_));
    }
    // write may accept fewer bytes than asked, so the loop advances: for 100 bytes, a write of 60
    // leaves 40 for the next call. EINTR retries the same piece.
    while (size > 0) {
        const ssize_t n = write(fd_, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            throw ELocalFileError(QStringLiteral("Não foi possível gravar o arquivo %1 (%2).")
                                      .arg(temporary_, SystemReason(error)));
        }
        data += n;
        size -= n;
    }
}

bool FileSink::Commit(bool replaceExisting) {
    QString failure;
    if (fd_ < 0) {
        failure = QStringLiteral("o arquivo temporário não está mais aberto");
    } else if (fsync(fd_) != 0) {
        failure = SystemReason(errno);
    }
    // A close error is kept only when nothing failed earlier, so the first reason is the one
    // reported.
    if (fd_ >= 0 && close(fd_) != 0 && failure.isEmpty()) {
        failure = SystemReason(errno);
    }
    // Cleared in every case, so a later Write or OpenForReading refuses instead of using a closed
    // descriptor.
    fd_ = -1;
    bool replaced = false;
    if (failure.isEmpty()) {
        const QByteArray from = Native(temporary_);
        const QByteArray to = Native(final_);
        struct stat info {};
        // lstat looks at the name itself without following a link, so `replaced` reports anything
        // already there, a link included.
        replaced = lstat(to.constData(), &info) == 0;
        if (replaceExisting) {
            if (rename(from.constData(), to.constData()) != 0) {
                failure = SystemReason(errno);
            }
        } else if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(),
                             RENAME_NOREPLACE) != 0) {
            // RENAME_NOREPLACE refuses an existing name in the same step as the rename; EINVAL or
            // ENOSYS mean the file system lacks it, which leads to the link below.
            if (errno == EEXIST) {
                failure = QStringLiteral("já existe um arquivo com esse nome");
            } else if (errno != EINVAL && errno != ENOSYS) {
                failure = SystemReason(errno);
            } else if (link(from.constData(), to.constData()) != 0) {
                // A file system without the exclusive rename: a link fails the same way.
                failure = errno == EEXIST ? QStringLiteral("já existe um arquivo com esse nome")
                                          : SystemReason(errno);
            } else {
                // The data now lies under the final name too; this drops the temporary name.
                unlink(from.constData());
            }
        }
    }
    if (!failure.isEmpty()) {
        // committed_ is still false here, so Discard removes the temporary file.
        Discard();
        throw ELocalFileError(QStringLiteral("O backup completo não pôde receber o nome %1: %2.")
                                  .arg(final_, failure));
    }
    committed_ = true;
    // The folder is synced after the rename so that the new name survives a crash.
    SyncFolder(QFileInfo(final_).absolutePath());
    return replaced;
}

// May be called any number of times; after Commit it returns empty without touching the final
// file, and ENOENT counts as already gone.
QString FileSink::Discard() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (committed_ || temporary_.isEmpty()) {
        return {};
    }
    if (unlink(Native(temporary_).constData()) != 0 && errno != ENOENT) {
        return SystemReason(errno);
    }
    return {};
}

int FileSink::OpenForReading() const {
    // O_NONBLOCK keeps the open from waiting when something such as a FIFO has taken the temporary
    // name.
    const int fd = fd_ < 0 ? -1
                           : open(Native(temporary_).constData(),
                                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // With the sink already closed there is no errno to report, so EBADF stands in.
        const int error = fd_ < 0 ? EBADF : errno;
        throw ELocalFileError(QStringLiteral("Não foi possível abrir o arquivo %1 (%2).")
                                  .arg(temporary_, SystemReason(error)));
    }
    struct stat written {};
    struct stat opened {};
    // The device and inode of the sink's own descriptor must match the new one's, so a different
    // file put under the temporary name is refused.
    if (fstat(fd_, &written) != 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        written.st_dev != opened.st_dev || written.st_ino != opened.st_ino) {
        close(fd);
        throw ELocalFileError(
            QStringLiteral("O arquivo %1 não é mais o que este backup grava.").arg(temporary_));
    }
    return fd;
}

// ---- FileSource ----

FileSource::FileSource(const QString& path) : path_(path) {
    fd_ = open(Native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        throw ELocalFileError(QStringLiteral("Não foi possível abrir o arquivo %1 (%2).")
                                  .arg(path, SystemReason(error)));
    }
    struct stat info {};
    // fstat checks the descriptor actually opened, so the type seen is that of the file that will
    // be read.
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd_);
        fd_ = -1;
        throw ELocalFileError(QStringLiteral("%1 não é um arquivo comum.").arg(path));
    }
}

FileSource::~FileSource() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

qsizetype FileSource::Read(char* data, qsizetype capacity) {
    for (;;) {
        const ssize_t n = read(fd_, data, static_cast<size_t>(capacity));
        // Zero means the end of the file; EINTR retries.
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR) {
            const int error = errno;
            throw ELocalFileError(QStringLiteral("Não foi possível ler o arquivo %1 (%2).")
                                      .arg(path_, SystemReason(error)));
        }
    }
}

// ---- BackupFileWriter ----

BackupFileWriter::BackupFileWriter(const QString& finalPath, int zstdLevel)
    : BackupFileWriter(finalPath, PackingFor(finalPath), zstdLevel) {}

BackupFileWriter::BackupFileWriter(const QString& finalPath, FilePacking packing, int zstdLevel)
    : file_(finalPath), chain_(file_) {
    // With zstd, backupBytes_ sits before the compressor and fileBytes_ and fileSha_ after it,
    // matching BackupBytes and FileBytes as the header gives them. The stored pointers are to
    // stages the chain holds.
    chain_.Add(
        std::make_unique<BackupFormatCheck>(QStringLiteral("O backup recebido do servidor")));
    backupBytes_ = &chain_.Add(std::make_unique<ByteCount>());
    if (packing == FilePacking::Zstd) {
        chain_.Add(std::make_unique<ZstdCompressor>(zstdLevel));
    }
    fileBytes_ = &chain_.Add(std::make_unique<ByteCount>());
    fileSha_ = &chain_.Add(std::make_unique<Sha256Digest>());
}

BackupFileWriter::~BackupFileWriter() = default;

void BackupFileWriter::Write(const char* data, qsizetype size) {
    chain_.Write(data, size);
}

bool BackupFileWriter::Commit(bool replaceExisting) {
    try {
        // Close ends the zstd frame and the format check; on any failure the temporary is removed
        // before the error is rethrown, and FileSink::Commit handles its own failures after that.
        chain_.Close();
    } catch (...) {
        file_.Discard();
        throw;
    }
    return file_.Commit(replaceExisting);
}

// ---- BackupFileReader ----

BackupFileReader::BackupFileReader(const QString& path)
    : BackupFileReader(path, PackingFor(path)) {}

BackupFileReader::BackupFileReader(const QString& path, FilePacking packing)
    : BackupFileReader(std::make_unique<FileSource>(path), path, packing) {}

BackupFileReader::BackupFileReader(std::unique_ptr<ByteSource> origin, const QString& path,
                                   FilePacking packing)
    : file_(std::move(origin)), chain_(*file_) {
    // The count and hash come first, on the bytes as they lie on disk; the format check and
    // backupBytes_ come after unpacking.
    fileBytes_ = &chain_.Add(std::make_unique<ByteCount>());
    fileSha_ = &chain_.Add(std::make_unique<Sha256Digest>());
    if (packing == FilePacking::Zstd) {
        chain_.Add(std::make_unique<ZstdDecompressor>(FileWords(path)));
    }
    chain_.Add(std::make_unique<BackupFormatCheck>(FileWords(path)));
    backupBytes_ = &chain_.Add(std::make_unique<ByteCount>());
}

qsizetype BackupFileReader::Read(char* data, qsizetype capacity) {
    return chain_.Read(data, capacity);
}

BackupFileFacts InspectBackupFile(const QString& path) {
    return InspectBackupFile(path, PackingFor(path));
}

BackupFileFacts InspectBackupFile(const QString& path, FilePacking packing) {
    BackupFileReader reader(path, packing);
    // Reads to the end so the counts and hash cover the whole file; any check failure propagates
    // out of here.
    reader.Drain();
    return {reader.FileBytes(), reader.FileSha256(), reader.BackupBytes(),
            packing == FilePacking::Zstd};
}

// ---- BackupFileInput ----

BackupFileInput::BackupFileInput(QString path, FilePacking packing)
    : path_(std::move(path)), packing_(packing) {}

BackupFileInput::~BackupFileInput() = default;

qsizetype BackupFileInput::Read(char* data, qsizetype capacity) {
    // Created on demand; after Rewind resets it, the next Read reopens the file from its first
    // byte.
    if (!reader_) {
        reader_ = std::make_unique<BackupFileReader>(path_, packing_);
    }
    return reader_->Read(data, capacity);
}
