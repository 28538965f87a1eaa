#pragma once
// Backups that travel through the service connection instead of a file on the server's disk.
//
// Given the backup file name "stdout", the server's backup sends the backup's bytes as the
// action's output, read with the to-end-of-output item (63); given "stdin", its restore asks the
// client for the backup's bytes with the input item (78) and a 4-byte count, and takes them as an
// output-line item (62, 2-byte length, the bytes) among the next query's send items. It must never
// be sent more than it asked for (it refuses the query), and a zero-length item tells it the input
// is over. A restore's verbose lines come back in the same replies as its requests for input.
//
// A streamed backup cannot be verbose (the server refuses: the output is the backup), so no closing
// line proves it complete. What does, measured against this server by cutting streams (the server
// stopped, killed, the connection shut down from another thread, the database shut down under the
// backup): every cut made the next query fail with a status error, and the backup's tool, failing,
// had its errors reported the same way. Only a finished action gives the empty to-end item without
// the truncated or not-ready mark, and only after every byte was read. So a streamed backup is
// complete when:
//   1. the server gave that end-of-output reply, without an error;
//   2. asked once more, the server reports the action as no longer running, again without an
//      error (a failure it recorded at the very end comes back here);
//   3. the bytes form whole 512-byte blocks, the unit the backup tool always writes (it pads its
//      last block): a cut anywhere else cannot pass, and nor can a byte lost or added on the way.
// The backup format's own end record is no help: the last block carries stale bytes after it, so
// it cannot be found without reading the whole format.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

#include "IB.h"
#include "IBServices.h"

// Where a streamed backup's bytes go: every piece in order. Raising stops the backup.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(const char* data, qsizetype size) = 0;
};

// Where a streamed restore's bytes come from: up to `capacity` bytes into `data`, their number
// returned; 0 only at the end. Raising stops the restore.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual qsizetype Read(char* data, qsizetype capacity) = 0;
    // An action that reads this source starts: one that can give its bytes again starts over
    // from the first (a restore that replaces a database reads its backup twice); the others go
    // on where they are.
    virtual void Rewind() {}
};

namespace spb {
constexpr uint8_t info_truncated = 2;
constexpr uint8_t info_data_not_ready = 4;
constexpr uint8_t info_svc_timeout = 64;
constexpr uint8_t info_svc_to_eof = 63;
constexpr uint8_t info_svc_running = 67;
constexpr uint8_t info_svc_stdin = 78;
}  // namespace spb

// The backup file names that make the server send a backup through the connection, and read one
// from it.
inline QString StreamOutputFile() {
    return QStringLiteral("stdout");
}
inline QString StreamInputFile() {
    return QStringLiteral("stdin");
}

// The unit the server's backup tool writes in; every complete backup is a whole number of them.
constexpr qint64 BackupBlockBytes = 512;

// Most bytes one query can carry to the server: the send items' length is 16-bit, and the item
// takes 3 bytes of it.
constexpr qsizetype MaxInputPiece = 65535 - 3;

// A streamed backup ended without the marks of a complete one, though the server reported no
// error. The message says which mark is missing.
class EStreamIncomplete : public EIBClientError {
public:
    explicit EStreamIncomplete(const QString& message)
        : EIBClientError(static_cast<int32_t>(ClientErrorKind::UnexpectedOutput), message) {}
};

struct StreamedBackup {
    qint64 bytes = 0;            // handed to the sink
    qint64 pieces = 0;           // replies that carried bytes
    qsizetype largestPiece = 0;  // the most bytes one reply carried
};

// Runs the backup configured on `backup` (database, options) with the backup file "stdout" and no
// verbose switch, attaching when needed, and hands the backup's bytes to `sink` as they arrive,
// one reply at a time (at most BufferSize bytes each; nothing else is held). Returns only for a
// complete backup (see above) and leaves the component attached. The backup file list and the
// verbose switch are given back as they were however the run ends.
//
// Raises what the server or the connection reported (status errors, unchanged), EStreamIncomplete
// when a mark of completion is missing, and whatever the sink raised. After a raise the component
// is detached: the server's action cannot be taken up again, and it must not wait for a reader.
StreamedBackup StreamBackup(TIBBackupService& backup, ByteSink& sink);

struct StreamedRestore {
    qint64 bytesSent = 0;      // bytes the server asked for and was sent
    bool sourceEnded = false;  // the source reached its end (and the server was told so)
};

// Runs the restore configured on `restore` (databases, options, verbose) with the backup file
// "stdin", attaching when needed: sends the server exactly the bytes it asks for, read from
// `source`, and hands every output line to `onLine` as it arrives, the final empty one included.
// Returns once the server's output has ended, and leaves the component attached. Whether the
// restore is complete is for the caller to judge from the lines, as for any restore.
//
// Raises status errors unchanged and whatever the source or `onLine` raised; after a raise the
// component is detached. The backup file list and the component's input are given back as they
// were.
StreamedRestore StreamRestore(TIBRestoreService& restore, ByteSource& source,
                              const std::function<void(const QString&)>& onLine);
