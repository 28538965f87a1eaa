/*
 * Byte pipelines for backup streams. A WriteChain pushes each write through its ChainSteps in
 * order to a destination sink, and a ReadChain pulls from an origin source back through its steps.
 * A step either only observes bytes and passes them on unchanged (the SHA-256 digest and the
 * backup format check) or transforms them (zstd compression and decompression). Each step's End
 * runs once: when the write chain closes, or when a pull first meets the end of input. Errors in
 * the data surface as EStreamDataError from inside a Write, Read or Close.
 */
#include "ByteChain.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <vector>

namespace {

// The backup tool's header: its first record (0, the tool's attributes) opens with the format
// version attribute (2), four bytes long.
constexpr char HeaderStart[] = {0, 2, 4};
// The three-byte start followed by the four-byte version that See reads from offsets 3 to 6.
constexpr qsizetype HeaderBytes = 7;
// The newest format this program has seen; a newer one is for the server to judge.
constexpr int HighestPlausibleVersion = 255;

[[noreturn]] void RaiseZstd(const QString& what, size_t code, bool atStart) {
    // Only before any output has been produced is an unknown prefix reported as "not zstd"; later
    // errors are reported as damage.
    if (atStart && ZSTD_getErrorCode(code) == ZSTD_error_prefix_unknown) {
        throw EStreamDataError(QStringLiteral("%1 não está no formato zstd.").arg(what));
    }
    throw EStreamDataError(QStringLiteral("%1 está danificado (zstd: %2).")
                               .arg(what, QString::fromUtf8(ZSTD_getErrorName(code))));
}

}  // namespace

// ---- ChainStep ----

void ChainStep::Push(const char* data, qsizetype size, ByteSink& next) {
    // Observing steps forward the caller's bytes unchanged, after seeing them.
    See(data, size);
    next.Write(data, size);
}

void ChainStep::Finish(ByteSink&) {
    // The guard keeps End to a single run, whether it is reached through Finish or through Pull.
    if (!ended_) {
        ended_ = true;
        End();
    }
}

qsizetype ChainStep::Pull(char* data, qsizetype capacity, ByteSource& previous) {
    const qsizetype n = previous.Read(data, capacity);
    if (n > 0) {
        See(data, n);
    } else if (!ended_) {
        ended_ = true;
        End();
    }
    return n;
}

void ChainStep::See(const char*, qsizetype) {}

void ChainStep::End() {}

// ---- Sha256Digest ----

void Sha256Digest::See(const char* data, qsizetype size) {
    hash_.addData(QByteArrayView(data, size));
}

void Sha256Digest::End() {
    result_ = hash_.result().toHex();
}

// ---- BackupFormatCheck ----

void BackupFormatCheck::See(const char* data, qsizetype size) {
    // Only the first HeaderBytes bytes are kept. With chunks of 2 then 10 bytes, the first appends
    // 2 and the second min(10, 5) = 5.
    if (head_.size() < HeaderBytes) {
        head_.append(data, std::min(size, HeaderBytes - head_.size()));
        // Checked as soon as three bytes are in, so a wrong start fails early, before the rest of
        // the header arrives.
        if (head_.size() >= qsizetype(sizeof HeaderStart) &&
            !head_.startsWith(QByteArrayView(HeaderStart, sizeof HeaderStart))) {
            throw EStreamDataError(QStringLiteral("%1 não é um backup do Firebird.").arg(what_));
        }
        if (head_.size() == HeaderBytes) {
            const auto* v = reinterpret_cast<const unsigned char*>(head_.constData() + 3);
            // A little-endian 32-bit value; widening v[3] to qint64 keeps the shift into bit 31
            // out of int. Bytes 5,0,0,0 give 5.
            const qint64 version = v[0] | (v[1] << 8) | (v[2] << 16) | (qint64(v[3]) << 24);
            if (version < 1 || version > HighestPlausibleVersion) {
                throw EStreamDataError(
                    QStringLiteral("%1 não é um backup do Firebird.").arg(what_));
            }
            version_ = static_cast<int>(version);
        }
    }
    // Counts every byte, not just the header, for the emptiness and whole-block checks in End.
    bytes_ += size;
}

void BackupFormatCheck::End() {
    // The order matters: an empty stream gets its own message before the short-header and
    // partial-block checks.
    if (bytes_ == 0) {
        throw EStreamDataError(QStringLiteral("%1 está vazio.").arg(what_));
    }
    if (head_.size() < HeaderBytes) {
        throw EStreamDataError(QStringLiteral("%1 não é um backup do Firebird.").arg(what_));
    }
    if (bytes_ % BackupBlockBytes != 0) {
        throw EStreamDataError(QStringLiteral("%1 está incompleto: o backup termina no meio de "
                                              "um bloco, depois de %2 bytes.")
                                   .arg(what_)
                                   .arg(bytes_));
    }
}

// ---- ZstdCompressor ----

struct ZstdCompressor::State {
    ZSTD_CCtx* context = nullptr;
    std::vector<char> out;
};

ZstdCompressor::ZstdCompressor(int level) : state_(std::make_unique<State>()) {
    state_->context = ZSTD_createCCtx();
    if (state_->context == nullptr) {
        throw std::bad_alloc();
    }
    ZSTD_CCtx_setParameter(state_->context, ZSTD_c_compressionLevel, level);
    // Each frame carries a checksum, which zstd verifies when decompressing.
    ZSTD_CCtx_setParameter(state_->context, ZSTD_c_checksumFlag, 1);
    state_->out.resize(ZSTD_CStreamOutSize());
}

ZstdCompressor::~ZstdCompressor() {
    ZSTD_freeCCtx(state_->context);
}

void ZstdCompressor::Drive(const char* data, qsizetype size, bool last, ByteSink& next) {
    ZSTD_inBuffer in{data, static_cast<size_t>(size), 0};
    for (;;) {
        ZSTD_outBuffer out{state_->out.data(), state_->out.size(), 0};
        const size_t left =
            ZSTD_compressStream2(state_->context, &out, &in, last ? ZSTD_e_end : ZSTD_e_continue);
        if (ZSTD_isError(left)) {
            throw EStreamDataError(QStringLiteral("A compressão zstd falhou (%1).")
                                       .arg(QString::fromUtf8(ZSTD_getErrorName(left))));
        }
        if (out.pos > 0) {
            next.Write(state_->out.data(), static_cast<qsizetype>(out.pos));
        }
        // While continuing, stop once all input is consumed; at the end, loop until zstd reports 0
        // bytes left to flush, so the frame is complete.
        if (last ? left == 0 : in.pos == in.size) {
            return;
        }
    }
}

void ZstdCompressor::Push(const char* data, qsizetype size, ByteSink& next) {
    Drive(data, size, false, next);
}

void ZstdCompressor::Finish(ByteSink& next) {
    // No input, only the flush and frame end through Drive.
    Drive(nullptr, 0, true, next);
}

// ---- ZstdDecompressor ----

struct ZstdDecompressor::State {
    ZSTD_DCtx* context = nullptr;
    std::vector<char> in;
    ZSTD_inBuffer input{nullptr, 0, 0};
    bool originEnded = false;
    bool anyInput = false;
    bool anyOutput = false;
    size_t hint = 0;  // 0: the last frame is whole
};

ZstdDecompressor::ZstdDecompressor(QString what)
    : state_(std::make_unique<State>()), what_(std::move(what)) {
    state_->context = ZSTD_createDCtx();
    if (state_->context == nullptr) {
        throw std::bad_alloc();
    }
    state_->in.resize(ZSTD_DStreamInSize());
}

ZstdDecompressor::~ZstdDecompressor() {
    ZSTD_freeDCtx(state_->context);
}

qsizetype ZstdDecompressor::Pull(char* data, qsizetype capacity, ByteSource& previous) {
    State& s = *state_;
    for (;;) {
        // Refills only once the current buffer is consumed; a zero read marks the origin ended and
        // leaves an empty buffer.
        if (s.input.pos == s.input.size && !s.originEnded) {
            const qsizetype n = previous.Read(s.in.data(), static_cast<qsizetype>(s.in.size()));
            if (n == 0) {
                s.originEnded = true;
            } else {
                s.anyInput = true;
            }
            s.input = ZSTD_inBuffer{s.in.data(), static_cast<size_t>(n), 0};
        }
        const bool noMoreInput = s.originEnded && s.input.pos == s.input.size;
        if (noMoreInput && !s.anyInput) {
            throw EStreamDataError(QStringLiteral("%1 está vazio.").arg(what_));
        }
        // A clean end requires zstd's last hint to be 0, meaning the last frame was whole.
        if (noMoreInput && s.hint == 0) {
            return 0;
        }
        ZSTD_outBuffer out{data, static_cast<size_t>(capacity), 0};
        const size_t hint = ZSTD_decompressStream(s.context, &out, &s.input);
        if (ZSTD_isError(hint)) {
            RaiseZstd(what_, hint, !s.anyOutput);
        }
        s.hint = hint;
        if (out.pos > 0) {
            s.anyOutput = true;
            // Returns as soon as anything is produced, so a Read may deliver less than its
            // capacity.
            return static_cast<qsizetype>(out.pos);
        }
        if (noMoreInput) {
            // Nothing left to feed it, and the frame is not whole.
            throw EStreamDataError(QStringLiteral("%1 está incompleto: o conteúdo zstd termina "
                                                  "antes do fim.")
                                       .arg(what_));
        }
    }
}

// ---- WriteChain ----

class WriteChain::Link : public ByteSink {
public:
    Link(WriteChain& chain, size_t index) : chain_(chain), index_(index) {}
    void Write(const char* data, qsizetype size) override { chain_.PushFrom(index_, data, size); }

private:
    WriteChain& chain_;
    size_t index_;
};

// Each Link forwards to the next index; past the last step the bytes go to the destination.
// Zero-size writes stop here.
void WriteChain::PushFrom(size_t index, const char* data, qsizetype size) {
    if (size == 0) {
        return;
    }
    if (index == steps_.size()) {
        destination_.Write(data, size);
        return;
    }
    Link next(*this, index + 1);
    steps_[index]->Push(data, size, next);
}

void WriteChain::Write(const char* data, qsizetype size) {
    if (closed_) {
        throw EStreamDataError(QStringLiteral("Escrita depois do fim do backup."));
    }
    PushFrom(0, data, size);
}

void WriteChain::Close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    // Finishing in order lets step i's flushed output pass through step i+1 before step i+1 itself
    // finishes.
    for (size_t i = 0; i < steps_.size(); ++i) {
        Link next(*this, i + 1);
        steps_[i]->Finish(next);
    }
}

// ---- ReadChain ----

class ReadChain::Link : public ByteSource {
public:
    Link(ReadChain& chain, size_t count) : chain_(chain), count_(count) {}
    qsizetype Read(char* data, qsizetype capacity) override {
        return chain_.PullFrom(count_, data, capacity);
    }

private:
    ReadChain& chain_;
    size_t count_;
};

// Reads through the first `count` steps.
qsizetype ReadChain::PullFrom(size_t count, char* data, qsizetype capacity) {
    // Recursion down to count 0 reaches the origin; each Link hands a step its upstream source.
    if (count == 0) {
        return origin_.Read(data, capacity);
    }
    Link previous(*this, count - 1);
    return steps_[count - 1]->Pull(data, capacity, previous);
}

qsizetype ReadChain::Read(char* data, qsizetype capacity) {
    // Returns without pulling from any step, so no step sees this as the end of input.
    if (capacity <= 0) {
        return 0;
    }
    return PullFrom(steps_.size(), data, capacity);
}

void ReadChain::Drain() {
    // Reading to the end makes every step see all the bytes and run End, where the format check
    // raises its errors and the digest gets its result.
    std::vector<char> piece(64 * 1024);
    while (Read(piece.data(), static_cast<qsizetype>(piece.size())) > 0) {
    }
}
