#include "GrowingBackupFile.h"

#include <unistd.h>

#include <cerrno>

#include "platform/SystemReason.h"

// ---- BackupGrowth ----

void BackupGrowth::Grew() {
    {
        const std::lock_guard<std::mutex> lock(guard_);
        ++generation_;
    }
    said_.notify_all();
}

void BackupGrowth::Finish(bool complete) {
    {
        const std::lock_guard<std::mutex> lock(guard_);
        ++generation_;
        state_ = complete ? State::Complete : State::Failed;
    }
    said_.notify_all();
}

void BackupGrowth::Stop() {
    const std::lock_guard<std::mutex> lock(guard_);
    stopAsked_ = true;
}

bool BackupGrowth::StopAsked() const {
    const std::lock_guard<std::mutex> lock(guard_);
    return stopAsked_;
}

BackupGrowth::Seen BackupGrowth::Now() const {
    const std::lock_guard<std::mutex> lock(guard_);
    return {generation_, state_};
}

BackupGrowth::Seen BackupGrowth::WaitAfter(const Seen& seen) const {
    std::unique_lock<std::mutex> lock(guard_);
    said_.wait(lock, [&] { return generation_ != seen.generation; });
    return {generation_, state_};
}

// ---- GrowthSink ----

void GrowthSink::Write(const char* data, qsizetype size) {
    if (growth_.StopAsked()) {
        throw EBackupStopped(QStringLiteral("O backup foi interrompido porque a prova falhou."));
    }
    file_.Write(data, size);
    growth_.Grew();
}

namespace {

// Raised inside the reader's chain when the backup failed: its input is then over.
struct BackupFailed {};

// The file's bytes from its start, as far as they are on disk; at the end it waits for more.
class GrowingFileSource : public ByteSource {
public:
    GrowingFileSource(int fd, QString path, const BackupGrowth& growth)
        : fd_(fd), path_(std::move(path)), growth_(growth) {}

    qsizetype Read(char* data, qsizetype capacity) override {
        for (;;) {
            // Seen before the read: when the backup was complete then, a read at the end is the
            // end of the whole file.
            const BackupGrowth::Seen seen = growth_.Now();
            if (seen.state == BackupGrowth::State::Failed) {
                throw BackupFailed{};
            }
            const ssize_t n = pread(fd_, data, static_cast<size_t>(capacity), offset_);
            if (n > 0) {
                offset_ += n;
                return n;
            }
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int error = errno;
                throw ELocalFileError(QStringLiteral("Não foi possível ler o arquivo %1 (%2).")
                                          .arg(path_, SystemReason(error)));
            }
            if (seen.state == BackupGrowth::State::Complete) {
                return 0;
            }
            growth_.WaitAfter(seen);
        }
    }

private:
    int fd_;
    QString path_;
    const BackupGrowth& growth_;
    off_t offset_ = 0;
};

}  // namespace

// ---- GrowingBackupInput ----

GrowingBackupInput::GrowingBackupInput(int fd, const QString& path, FilePacking packing,
                                       BackupGrowth& growth)
    : fd_(fd), path_(path), packing_(packing), growth_(growth) {}

GrowingBackupInput::~GrowingBackupInput() {
    reader_.reset();
    close(fd_);
}

qsizetype GrowingBackupInput::Read(char* data, qsizetype capacity) {
    if (cut_) {
        return 0;
    }
    if (!reader_) {
        reader_ = std::make_unique<BackupFileReader>(
            std::make_unique<GrowingFileSource>(fd_, path_, growth_), path_, packing_);
    }
    try {
        return reader_->Read(data, capacity);
    } catch (const BackupFailed&) {
        // What was sent stands; the server is told the input is over, fails its restore (the
        // backup has no end) and cleans up after it.
        cut_ = true;
        return 0;
    }
}

void GrowingBackupInput::Rewind() {
    reader_.reset();
    cut_ = false;
}
