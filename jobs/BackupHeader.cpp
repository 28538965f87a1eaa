#include "BackupHeader.h"

#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/SystemReason.h"

namespace {

// The records and attributes of a backup's head that name the database.
constexpr char BackupRecord = 0;     // the backup itself; the file begins with it
constexpr char PhysicalRecord = 14;  // the database's file; follows the backup's record
constexpr char EndOfRecord = 0;
constexpr char BackupFormat = 2;  // in the backup's record: always there
constexpr char BackupOfFile = 7;  // in the backup's record: the database, in full
constexpr char FileName = 1;      // in the database file's record: the database, cut at 255 bytes
constexpr int ShortNameLimit = 255;
// Attribute codes of the backup's record are small; a larger one means the record was misread.
constexpr int HighestBackupAttribute = 16;
// A path is at most 4096 bytes: at most this many wraps of a one-byte length.
constexpr int MostWraps = 16;
// Enough for both records with the longest path.
constexpr qint64 HeadBytes = 16384;

struct BackupRecordRead {
    qsizetype end = 0;  // just after the record's end mark
    bool hasFormat = false;
    std::optional<QByteArray> database;
    bool knownAttributes = true;
};

// Reads the backup's record, taking the database's name as `wraps` times 256 bytes longer than
// its length byte says; nothing when the bytes do not make such a record.
std::optional<BackupRecordRead> ReadBackupRecord(const QByteArray& head, int wraps) {
    if (head.isEmpty() || head[0] != BackupRecord) {
        return std::nullopt;
    }
    BackupRecordRead read;
    qsizetype at = 1;
    while (true) {
        if (at >= head.size()) {
            return std::nullopt;
        }
        const char attribute = head[at++];
        if (attribute == EndOfRecord) {
            read.end = at;
            return read;
        }
        if (at >= head.size()) {
            return std::nullopt;
        }
        qsizetype length = static_cast<unsigned char>(head[at++]);
        if (attribute == BackupOfFile) {
            length += qsizetype{256} * wraps;
        }
        if (at + length > head.size()) {
            return std::nullopt;
        }
        if (attribute == BackupFormat) {
            read.hasFormat = true;
        } else if (attribute == BackupOfFile) {
            read.database = head.mid(at, length);
        }
        if (static_cast<unsigned char>(attribute) > HighestBackupAttribute) {
            read.knownAttributes = false;
        }
        at += length;
    }
}

// The database's file name from the record that follows the backup's; nothing when it is not
// there.
std::optional<QByteArray> ReadPhysicalName(const QByteArray& head, qsizetype at) {
    if (at >= head.size() || head[at] != PhysicalRecord) {
        return std::nullopt;
    }
    ++at;
    while (at + 1 < head.size()) {
        const char attribute = head[at++];
        if (attribute == EndOfRecord) {
            return std::nullopt;
        }
        const qsizetype length = static_cast<unsigned char>(head[at++]);
        if (at + length > head.size()) {
            return std::nullopt;
        }
        if (attribute == FileName) {
            return head.mid(at, length);
        }
        at += length;
    }
    return std::nullopt;
}

[[noreturn]] void NotABackup() {
    throw EBackupHeaderError(QStringLiteral("não começa como um backup do Firebird"));
}

}  // namespace

QString BackupHeader::Database() const {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(database);
    return utf8.hasError() ? QString::fromLatin1(database) : text;
}

BackupHeader ParseBackupHeader(const QByteArray& head) {
    const std::optional<BackupRecordRead> plain = ReadBackupRecord(head, 0);
    if (plain && plain->hasFormat && !plain->database) {
        // No full name: the database file's record, as far as it goes.
        BackupHeader header;
        header.database = ReadPhysicalName(head, plain->end).value_or(QByteArray());
        header.databaseCut = header.database.size() == ShortNameLimit;
        return header;
    }
    // The name's true length is its length byte plus some multiple of 256: the one whose record
    // ends where the database file's record begins and agrees with the name there.
    for (int wraps = 0; wraps <= MostWraps; ++wraps) {
        const std::optional<BackupRecordRead> read = ReadBackupRecord(head, wraps);
        if (!read || !read->hasFormat || !read->database) {
            continue;
        }
        const QByteArray& full = *read->database;
        const std::optional<QByteArray> cut = ReadPhysicalName(head, read->end);
        if (cut) {
            const bool agrees = full.size() <= ShortNameLimit
                                    ? full == *cut
                                    : cut->size() == ShortNameLimit && full.startsWith(*cut);
            if (agrees) {
                return {full, false};
            }
        } else if (wraps == 0 && read->knownAttributes) {
            // A head without the database file's record: the name stands alone.
            return {full, false};
        }
    }
    NotABackup();
}

BackupHeader ReadBackupHeader(const QString& path) {
    const auto fail = [&path](const QString& why) {
        return EBackupHeaderError(QStringLiteral("%1: %2").arg(path, why));
    };
    // The user named the file: a link to it is followed, but nothing is waited on.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw fail(error == ENXIO ? QStringLiteral("não é um arquivo comum")
                                  : QStringLiteral("não pode ser lido: ") + SystemReason(error));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        throw fail(QStringLiteral("não pode ser lido: ") + FileErrorReason(file));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw fail(QStringLiteral("não é um arquivo comum"));
    }
    const QByteArray head = file.read(HeadBytes);
    if (file.error() != QFileDevice::NoError) {
        throw fail(QStringLiteral("não pode ser lido: ") + FileErrorReason(file));
    }
    try {
        return ParseBackupHeader(head);
    } catch (const EBackupHeaderError& e) {
        throw fail(e.Message());
    }
}

CountsDatabaseCheck CheckCountsDatabase(const QString& backupFile, const BackupCounts& counts) {
    BackupHeader header;
    try {
        header = ReadBackupHeader(backupFile);
    } catch (const EBackupHeaderError& e) {
        return {CountsDatabaseCheck::Outcome::Unknown, e.Message()};
    }
    if (header.database.isEmpty()) {
        return {CountsDatabaseCheck::Outcome::Unknown,
                QStringLiteral("%1: o backup não diz de que banco de dados é").arg(backupFile)};
    }
    const bool same = header.Database() == counts.database ||
                      (header.databaseCut && counts.database.toUtf8().startsWith(header.database));
    if (same) {
        return {CountsDatabaseCheck::Outcome::Agrees, {}};
    }
    return {CountsDatabaseCheck::Outcome::Differs,
            QStringLiteral("O arquivo de contagens %1 é de um backup do banco de dados %2, mas o "
                           "backup %3 é do banco de dados %4%5.")
                .arg(CountsFileFor(backupFile), counts.database, backupFile, header.Database(),
                     header.databaseCut ? QStringLiteral("…") : QString())};
}
