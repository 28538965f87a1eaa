#pragma once
// A backup file read while it is written: the proof of a streamed backup restores it as the
// server sends it, the file on disk being the buffer between the two. One thread writes (the
// stream into a BackupFileWriter) and tells a BackupGrowth of every piece and of the end; another
// reads through a GrowingBackupInput, which waits at the file's current end until there is more,
// the backup is complete, or it failed.
//
// The input ends only once the backup was found complete (every mark of the stream, whole
// blocks, the file named): a restore can never take a backup cut short for a whole one. When the
// backup fails, the input ends at once where it is, so the server's restore fails (a backup with
// no end) and cleans up as any failed restore does.

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "BackupFileStreams.h"

// What the writer tells the reader, and the reader's request that the writer stop.
class BackupGrowth {
public:
    enum class State { Writing, Complete, Failed };

    // Writer: more bytes may be on disk.
    void Grew();
    // Writer: the backup is complete and every byte on disk, or it failed (the file may go).
    void Finish(bool complete);

    // The proof failed: the writer is to stop at its next piece. Raises nothing.
    void Stop();
    bool StopAsked() const;

    struct Seen {
        std::uint64_t generation = 0;
        State state = State::Writing;
    };
    // What has been said so far.
    Seen Now() const;
    // Waits until something was said after `seen`.
    Seen WaitAfter(const Seen& seen) const;

private:
    mutable std::mutex guard_;
    mutable std::condition_variable said_;
    std::uint64_t generation_ = 0;
    State state_ = State::Writing;
    bool stopAsked_ = false;
};

// The writer's side: every piece to the backup file, then word to the reader. Raises
// EBackupStopped once the reader asked to stop, so the stream ends without waiting for the server.
class GrowthSink : public ByteSink {
public:
    GrowthSink(ByteSink& file, BackupGrowth& growth) : file_(file), growth_(growth) {}
    void Write(const char* data, qsizetype size) override;

private:
    ByteSink& file_;
    BackupGrowth& growth_;
};

// The stream was stopped because its proof had already failed.
class EBackupStopped : public Exception {
public:
    using Exception::Exception;
};

// The reader's side: the backup as a restore's input, unpacked and checked as BackupFileInput
// does, from the file `fd` reads (taken over; see BackupFileWriter::OpenForReading). `path`
// names it in messages.
class GrowingBackupInput : public ByteSource {
public:
    GrowingBackupInput(int fd, const QString& path, FilePacking packing, BackupGrowth& growth);
    ~GrowingBackupInput() override;
    GrowingBackupInput(const GrowingBackupInput&) = delete;
    GrowingBackupInput& operator=(const GrowingBackupInput&) = delete;

    qsizetype Read(char* data, qsizetype capacity) override;
    // Starts over from the file's first byte.
    void Rewind() override;

    // The input was ended early because the backup failed.
    bool Cut() const { return cut_; }

private:
    int fd_;
    QString path_;
    FilePacking packing_;
    BackupGrowth& growth_;
    std::unique_ptr<BackupFileReader> reader_;
    bool cut_ = false;
};
