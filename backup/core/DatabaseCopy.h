#pragma once
// The copy of the database file beside the backup file, framed by stopping and starting the
// database server's service.

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

class FileSystemProbe;
class MessageService;
class ProcessRunner;

// The outcome of a file copy: empty `reason` when it was made; otherwise why not (in Portuguese).
struct CopyResult {
    bool ok = false;
    QString reason;
};

// Copies one file to another. The target's folder must exist; an existing target is replaced
// only by a complete copy, and a failed or cancelled copy leaves no part of it behind.
class FileCopier {
public:
    virtual ~FileCopier() = default;
    virtual CopyResult Copy(const QString& source, const QString& target) = 0;
};

// The copy itself, in chunks, into a temporary file in the target's folder that is renamed to the
// target at the end. `progress` gets the bytes copied and the total after every chunk and returns
// false to cancel.
CopyResult CopyInChunks(const QString& source, const QString& target, int64_t chunkSize,
                        const std::function<bool(int64_t done, int64_t total)>& progress);

// Whether the database server of this computer answers, behind an interface that tests
// replace.
class ServerProbe {
public:
    virtual ~ServerProbe() = default;
    virtual bool Answers() = 0;
};

// Answers when the server's port on this computer accepts a connection.
class PortServerProbe : public ServerProbe {
public:
    explicit PortServerProbe(QString host = QStringLiteral("localhost"), int port = 3050,
                             int timeoutMs = 2000)
        : host_(std::move(host)), port_(port), timeoutMs_(timeoutMs) {}
    bool Answers() override;

private:
    QString host_;
    int port_;
    int timeoutMs_;
};

// How long the server is given to go quiet after its stop, and to answer after its start.
struct ServerWaits {
    std::chrono::milliseconds stop{15000};
    std::chrono::milliseconds start{60000};
    std::chrono::milliseconds poll{250};
};

struct DatabaseCopyDeps {
    MessageService& messages;
    ProcessRunner& processes;
    FileSystemProbe& files;
    FileCopier& copier;
    ServerProbe* server = nullptr;  // a PortServerProbe when not given
    ServerWaits waits{};
};

// Stops the database server's service and confirms that the server no longer answers: runs the
// service tool's stop command and waits for it when the tool exists, else asks the user to stop
// it by hand. True when the copy may go ahead; false, after saying why, when the user said no,
// the stop failed or was refused, or the server still answers.
bool ParaServicoBanco(const DatabaseCopyDeps& deps);

// Copies the database file to DatabaseCopyTarget(databasePath, backupPath), asking before it
// replaces an existing file; then says "Cópia concluída!", or why the copy was not made.
void CopiaArquivoBanco(const QString& databasePath, const QString& backupPath,
                       const DatabaseCopyDeps& deps);

// Starts the database server's service again: runs the start command, waits for it and for the
// server to answer when the tool exists, and says so when it does not; else tells the user to
// start it by hand.
void IniciaServicoBanco(const DatabaseCopyDeps& deps);
