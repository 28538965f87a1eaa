#pragma once
// A backup's bytes pass once, in pieces, through a chain of steps: counted, hashed, compressed or
// unpacked, checked. The chain is built before the bytes flow; each step's result (the size, the
// hash) is asked of the step once the chain is closed. Nothing holds more than one piece and the
// compressor's own window: the whole backup is never in memory.
//
// A write chain (a backup on its way to the file) takes the bytes from its caller and hands them
// through its steps in the order they were added to its destination; a read chain (a backup on
// its way to the server) pulls them from its origin through its steps in the order added.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <memory>
#include <vector>

#include "platform/Errors.h"
#include "services/ServiceStreams.h"

// The bytes are not what they must be: not zstd, a zstd stream cut short or damaged, not a
// backup, a backup cut short. The message says which, in the user's words.
class EStreamDataError : public Exception {
public:
    using Exception::Exception;
};

// One step of a chain. A step that only looks at the bytes serves both directions.
class ChainStep {
public:
    virtual ~ChainStep() = default;
    // Write direction: takes `size` bytes and hands what it makes of them to `next`.
    virtual void Push(const char* data, qsizetype size, ByteSink& next);
    // Write direction, at the close: hands on what it still holds.
    virtual void Finish(ByteSink& next);
    // Read direction: up to `capacity` bytes into `data`, pulled from `previous`; 0 at the end.
    virtual qsizetype Pull(char* data, qsizetype capacity, ByteSource& previous);

protected:
    // Called with every byte that passes a step that only looks (Push and Pull above), and once
    // at the end of the stream.
    virtual void See(const char* data, qsizetype size);
    virtual void End();

private:
    bool ended_ = false;
};

// Bytes that passed.
class ByteCount : public ChainStep {
public:
    qint64 Result() const { return bytes_; }

protected:
    void See(const char*, qsizetype size) override { bytes_ += size; }

private:
    qint64 bytes_ = 0;
};

// SHA-256 of the bytes that passed.
class Sha256Digest : public ChainStep {
public:
    Sha256Digest() : hash_(QCryptographicHash::Sha256) {}
    // Lower-case hexadecimal, once the chain is closed.
    QByteArray Result() const { return result_; }

protected:
    void See(const char* data, qsizetype size) override;
    void End() override;

private:
    QCryptographicHash hash_;
    QByteArray result_;
};

// The bytes are a backup of the server's backup tool: they begin with its header record, and
// they end after a whole number of its 512-byte blocks. Raises EStreamDataError, naming `what`
// (the file), as soon as the header disagrees, and at the end for a partial block.
class BackupFormatCheck : public ChainStep {
public:
    explicit BackupFormatCheck(QString what) : what_(std::move(what)) {}
    // The backup format's version from the header; 0 before the header passed.
    int Version() const { return version_; }

protected:
    void See(const char* data, qsizetype size) override;
    void End() override;

private:
    QString what_;
    QByteArray head_;
    qint64 bytes_ = 0;
    int version_ = 0;
};

// Zstandard compression, one frame with its content checksum, as the zstd tool writes it.
class ZstdCompressor : public ChainStep {
public:
    explicit ZstdCompressor(int level = 3);
    ~ZstdCompressor() override;
    void Push(const char* data, qsizetype size, ByteSink& next) override;
    void Finish(ByteSink& next) override;

private:
    void Drive(const char* data, qsizetype size, bool last, ByteSink& next);
    struct State;
    std::unique_ptr<State> state_;
};

// Zstandard decompression of one or more frames, checking each frame's checksum. Raises
// EStreamDataError, naming `what`, for input that is not zstd, is damaged, or ends inside a
// frame.
class ZstdDecompressor : public ChainStep {
public:
    explicit ZstdDecompressor(QString what);
    ~ZstdDecompressor() override;
    qsizetype Pull(char* data, qsizetype capacity, ByteSource& previous) override;

private:
    struct State;
    std::unique_ptr<State> state_;
    QString what_;
};

// Bytes written pass every step in the order added, then reach the destination.
class WriteChain : public ByteSink {
public:
    explicit WriteChain(ByteSink& destination) : destination_(destination) {}
    WriteChain(const WriteChain&) = delete;
    WriteChain& operator=(const WriteChain&) = delete;

    // Adds a step on the destination's side of those already added; returns it for its result.
    template <typename Step>
    Step& Add(std::unique_ptr<Step> step) {
        Step& added = *step;
        steps_.push_back(std::move(step));
        return added;
    }

    void Write(const char* data, qsizetype size) override;
    // Finishes every step in order (a compressor writes its frame's end); nothing may be written
    // afterwards.
    void Close();

private:
    class Link;
    void PushFrom(size_t index, const char* data, qsizetype size);
    ByteSink& destination_;
    std::vector<std::unique_ptr<ChainStep>> steps_;
    bool closed_ = false;
};

// Bytes read come from the origin through every step in the order added.
class ReadChain : public ByteSource {
public:
    explicit ReadChain(ByteSource& origin) : origin_(origin) {}
    ReadChain(const ReadChain&) = delete;
    ReadChain& operator=(const ReadChain&) = delete;

    // Adds a step on the reader's side of those already added; returns it for its result.
    template <typename Step>
    Step& Add(std::unique_ptr<Step> step) {
        Step& added = *step;
        steps_.push_back(std::move(step));
        return added;
    }

    qsizetype Read(char* data, qsizetype capacity) override;
    // Reads what is left to the end, so that every step has seen everything (a hash over the
    // whole file, the checks at the end).
    void Drain();

private:
    class Link;
    qsizetype PullFrom(size_t count, char* data, qsizetype capacity);
    ByteSource& origin_;
    std::vector<std::unique_ptr<ChainStep>> steps_;
};
