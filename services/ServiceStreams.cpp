/*
 * Implements the streamed service exchanges. Each query method builds a one- or two-item request,
 * calls QueryService and parses replyBuffer_ with Reply, which bounds-checks every read and raises
 * UnexpectedOutput on anything out of place. ReadOutputBytes pulls raw backup bytes, and
 * ExchangeInputForLine trades the input pieces built by InputPiece for verbose lines. BeginAction
 * resets the state these methods share before each action. StreamBackup and StreamRestore wrap the
 * exchanges with KeepFiles and Abandon, so the caller's settings come back and a failed component
 * is detached.
 */
#include "ServiceStreams.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <exception>

#include "IBIntf.h"

namespace {

// One reply, read in place: its items checked against the buffer's bounds.
class Reply {
public:
    Reply(const std::vector<char>& buffer, const ClientEntryPoints& client)
        : data_(buffer.data()), size_(static_cast<qsizetype>(buffer.size())), client_(client) {}

    // True only when the info_end byte sits at the current position. Past the buffer it is false,
    // so a loop calls Next, whose Need raises.
    bool AtEnd() const { return pos_ < size_ && Byte(pos_) == spb::info_end; }
    uint8_t Next() {
        Need(1);
        return Byte(pos_++);
    }
    // A 2-byte length and the bytes it counts.
    QByteArrayView Counted() {
        Need(2);
        // The mask keeps the low 16 bits, so a length is never negative.
        const qsizetype length = client_.isc_vax_integer(data_ + pos_, 2) & 0xFFFF;
        pos_ += 2;
        Need(length);
        const QByteArrayView bytes(data_ + pos_, length);
        pos_ += length;
        return bytes;
    }
    uint32_t Number() {
        Need(4);
        const auto value = static_cast<uint32_t>(client_.isc_vax_integer(data_ + pos_, 4));
        pos_ += 4;
        return value;
    }

private:
    uint8_t Byte(qsizetype at) const { return static_cast<uint8_t>(data_[at]); }
    // For example, with size_ 10 and pos_ 6, Need(3) passes and leaves byte 9 for the end mark,
    // while Need(4) raises; a negative count also raises.
    void Need(qsizetype bytes) const {
        // The end byte must still follow inside the buffer.
        if (bytes < 0 || pos_ + bytes >= size_) {
            RaiseClientError(ClientErrorKind::UnexpectedOutput);
        }
    }

    const char* data_;
    qsizetype size_;
    const ClientEntryPoints& client_;
    qsizetype pos_ = 0;
};

// The marks that may follow an item: more to come, nothing yet, the wait ran out.
struct Marks {
    bool truncated = false;
    bool notReady = false;
    bool timedOut = false;
    bool Any() const { return truncated || notReady || timedOut; }
};

// Reads a mark into `marks`; false for any other item.
bool ReadMark(uint8_t item, Marks& marks) {
    switch (item) {
        case spb::info_truncated:
            marks.truncated = true;
            return true;
        case spb::info_data_not_ready:
            marks.notReady = true;
            return true;
        case spb::info_svc_timeout:
            marks.timedOut = true;
            return true;
        default:
            return false;
    }
}

// Detaches a component whose action cannot go on, keeping the error that ended it.
void Abandon(TIBCustomService& service) {
    // Errors from detaching are discarded, so the caller sees the exception already in flight.
    if (service.Active()) {
        try {
            service.SetActive(false);
        } catch (...) {
            // The connection may be gone already; the handle is dropped either way.
        }
    }
}

// Puts the caller's settings back however a stream ends.
template <typename Service>
class KeepFiles {
public:
    explicit KeepFiles(Service& service) : service_(service), files_(service.BackupFile) {}
    ~KeepFiles() { service_.BackupFile = files_; }
    KeepFiles(const KeepFiles&) = delete;
    KeepFiles& operator=(const KeepFiles&) = delete;

private:
    Service& service_;
    QStringList files_;
};

// Counts what passes to the caller's sink.
class CountingSink : public ByteSink {
public:
    explicit CountingSink(ByteSink& next) : next_(next) {}
    void Write(const char* data, qsizetype size) override {
        next_.Write(data, size);
        // Bytes are counted after the sink returns, so bytes that a raising sink refused are not
        // counted.
        result.bytes += size;
        ++result.pieces;
        result.largestPiece = std::max(result.largestPiece, size);
    }
    StreamedBackup result;

private:
    ByteSink& next_;
};

}  // namespace

// ---- the component's stream exchanges ----

void TIBControlAndQueryService::BeginAction(int action) {
    // The state is reset and the source rewound as each action starts, so a second action, such as
    // the real pass after a scratch restore, begins clean.
    currentAction_ = action;
    outputEnded_ = false;
    inputRequested_ = 0;
    inputSent_ = 0;
    inputEnded_ = false;
    if (input_ != nullptr) {
        input_->Rewind();
    }
}

qsizetype TIBControlAndQueryService::ReadOutputBytes(ByteSink& sink) {
    if (outputEnded_) {
        return 0;
    }
    if (currentAction_ == 0) {
        RaiseClientError(ClientErrorKind::QueryParamsMissing);
    }
    for (;;) {
        queryRequest_ = QByteArray(1, static_cast<char>(spb::info_svc_to_eof));
        QueryService();
        Reply reply(replyBuffer_, Client().Entries());
        if (reply.Next() != spb::info_svc_to_eof) {
            RaiseClientError(ClientErrorKind::UnexpectedOutput);
        }
        const QByteArrayView bytes = reply.Counted();
        Marks marks;
        while (!reply.AtEnd()) {
            if (!ReadMark(reply.Next(), marks)) {
                RaiseClientError(ClientErrorKind::UnexpectedOutput);
            }
        }
        // Bytes are returned even when marks came beside them. Only an empty item with no mark
        // ends the output, and outputEnded_ then makes later calls return 0 without a query.
        if (!bytes.isEmpty()) {
            sink.Write(bytes.data(), bytes.size());
            return bytes.size();
        }
        if (!marks.Any()) {
            outputEnded_ = true;
            return 0;
        }
        // Nothing yet: the server waits for its tool; ask again.
    }
}

bool TIBControlAndQueryService::ActionRunning() {
    queryRequest_ = QByteArray(1, static_cast<char>(spb::info_svc_running));
    QueryService();
    Reply reply(replyBuffer_, Client().Entries());
    if (reply.Next() != spb::info_svc_running) {
        RaiseClientError(ClientErrorKind::UnexpectedOutput);
    }
    const uint32_t running = reply.Number();
    if (!reply.AtEnd()) {
        RaiseClientError(ClientErrorKind::UnexpectedOutput);
    }
    // Any nonzero count means running.
    return running != 0;
}

QByteArray TIBControlAndQueryService::InputPiece() {
    if (inputRequested_ == 0) {
        return {};
    }
    // Exactly what was asked for, as far as one query carries it; the rest when asked again.
    // Short reads of the source are filled up, so only its end sends less.
    const qsizetype room = std::min<qsizetype>(inputRequested_, MaxInputPiece);
    QByteArray send;
    send.resize(3 + room);
    qsizetype filled = 0;
    while (!inputEnded_ && filled < room) {
        const qsizetype n = input_->Read(send.data() + 3 + filled, room - filled);
        // A count outside 0..room-filled is refused before it can run past the end of send.
        if (n < 0 || n > room - filled) {
            RaiseClientError(ClientErrorKind::UnexpectedOutput);
        }
        if (n == 0) {
            inputEnded_ = true;
        }
        filled += n;
    }
    // An empty piece tells the server the input is over.
    send.resize(3 + filled);
    send[0] = static_cast<char>(spb::info_svc_line);
    // The length is written low byte first, e.g. 300 bytes give 0x2C and then 0x01.
    send[1] = static_cast<char>(filled & 0xFF);
    send[2] = static_cast<char>((filled >> 8) & 0xFF);
    inputSent_ += filled;
    inputRequested_ = 0;
    return send;
}

QString TIBControlAndQueryService::ExchangeInputForLine() {
    for (;;) {
        querySend_ = InputPiece();
        // Each query asks for both a line and any input request, and carries the piece built above
        // as its send item.
        queryRequest_ = QByteArray();
        queryRequest_.append(static_cast<char>(spb::info_svc_stdin));
        queryRequest_.append(static_cast<char>(spb::info_svc_line));
        QueryService();

        Reply reply(replyBuffer_, Client().Entries());
        QByteArrayView line;
        bool sawLine = false;
        Marks marks;
        while (!reply.AtEnd()) {
            const uint8_t item = reply.Next();
            if (item == spb::info_svc_stdin) {
                inputRequested_ = reply.Number();
            } else if (item == spb::info_svc_line) {
                line = reply.Counted();
                sawLine = true;
            } else if (!ReadMark(item, marks)) {
                RaiseClientError(ClientErrorKind::UnexpectedOutput);
            }
        }
        if (!sawLine) {
            RaiseClientError(ClientErrorKind::UnexpectedOutput);
        }
        if (!line.isEmpty()) {
            outputEnded_ = false;
            // strnlen stops at the first zero byte, so zero padding is not decoded.
            return QString::fromUtf8(line.data(),
                                     static_cast<qsizetype>(strnlen(line.data(), line.size())));
        }
        // An empty line with input requested or a mark means the server is still working, so the
        // loop sends input or polls again.
        if (inputRequested_ == 0 && !marks.Any()) {
            outputEnded_ = true;
            return {};
        }
    }
}

// ---- the two streams ----

StreamedBackup StreamBackup(TIBBackupService& backup, ByteSink& sink) {
    const KeepFiles keepFiles(backup);
    const bool verbose = backup.Verbose();
    backup.BackupFile = QStringList{StreamOutputFile()};
    // The switch is cleared only for StartAction and given back right after, so the caller's
    // setting reads as before.
    backup.SetVerbose(false);
    CountingSink counting(sink);
    try {
        if (!backup.Active()) {
            backup.SetActive(true);
        }
        backup.StartAction();
        backup.SetVerbose(verbose);
        while (backup.ReadOutputBytes(counting) > 0) {
        }
        if (backup.ActionRunning()) {
            throw EStreamIncomplete(QStringLiteral(
                "The server ended the backup stream but reports the backup still running"));
        }
        // For example, 1536 bytes (three blocks) pass, while 1500 or 0 bytes raise.
        if (counting.result.bytes == 0 || counting.result.bytes % BackupBlockBytes != 0) {
            throw EStreamIncomplete(
                QStringLiteral("The backup stream ended after %1 bytes, not a whole number of "
                               "%2-byte blocks")
                    .arg(counting.result.bytes)
                    .arg(BackupBlockBytes));
        }
    } catch (...) {
        backup.SetVerbose(verbose);
        Abandon(backup);
        throw;
    }
    return counting.result;
}

StreamedRestore StreamRestore(TIBRestoreService& restore, ByteSource& source,
                              const std::function<void(const QString&)>& onLine) {
    const KeepFiles keepFiles(restore);
    // The component's own input is saved and put back on both paths.
    ByteSource* const input = restore.Input();
    restore.BackupFile = QStringList{StreamInputFile()};
    restore.SetInput(&source);
    try {
        if (!restore.Active()) {
            restore.SetActive(true);
        }
        restore.StartAction();
        while (!restore.OutputEnded()) {
            const QString line = restore.ReadOutputLine();
            if (onLine) {
                onLine(line);
            }
        }
    } catch (...) {
        restore.SetInput(input);
        Abandon(restore);
        throw;
    }
    // Read before the input is put back.
    const StreamedRestore result{restore.InputSent(), restore.InputEnded()};
    restore.SetInput(input);
    return result;
}
