#include "backup/core/TemporaryBackupFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/SystemReason.h"

namespace {

// Names taken by others are passed over; this many in a row is no accident.
constexpr int Attempts = 100;

QString RandomSuffix() {
    // Eight base-36 digits.
    return QString::number(QRandomGenerator::system()->generate64() % 2821109907456u, 36)
        .rightJustified(8, QLatin1Char('0'));
}

}  // namespace

TemporaryBackupFile::TemporaryBackupFile(const QString& backupFile) {
    int error = EEXIST;
    for (int attempt = 0; attempt < Attempts && error == EEXIST; ++attempt) {
        path_ = backupFile + QStringLiteral(".incompleto-") + RandomSuffix();
        const QByteArray native = QFile::encodeName(path_);
        // The mode a file the tool made itself would have.
        const int fd =
            open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
            continue;
        }
        struct stat made {};
        const bool known = fstat(fd, &made) == 0;
        error = errno;
        close(fd);
        if (known) {
            device_ = made.st_dev;
            inode_ = made.st_ino;
            return;
        }
        unlink(native.constData());
    }
    throw EInOutError(QStringLiteral("Não foi possível criar o arquivo temporário do backup "
                                     "\"%1\": %2.")
                          .arg(path_, SystemReason(error)));
}

TemporaryBackupFile::~TemporaryBackupFile() {
    const QByteArray native = QFile::encodeName(path_);
    struct stat there {};
    // Only the file this run made, still under the name it was given.
    if (lstat(native.constData(), &there) == 0 && there.st_dev == device_ &&
        there.st_ino == inode_) {
        unlink(native.constData());
    }
}
