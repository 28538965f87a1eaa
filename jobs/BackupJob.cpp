#include "BackupJob.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>

#include "BackupFileStreams.h"
#include "BackupLock.h"
#include "DatabaseState.h"
#include "GrowingBackupFile.h"
#include "JobOutput.h"
#include "ProofReport.h"
#include "SafeBackup.h"
#include "VerifyJob.h"
#include "platform/Clock.h"
#include "platform/SystemReason.h"
#include "services/ClientNames.h"
#include "services/IBIntf.h"
#include "services/IBServices.h"
#include "services/ServiceStreams.h"

namespace {

const QChar CR(13);

// Gives the proven backup its name: over an existing file only when allowed, never over one that
// appeared meanwhile otherwise. Empty on success, else why not.
QString PutInPlace(const QString& from, const QString& to, bool replace) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (replace) {
        return rename(source.constData(), target.constData()) == 0 ? QString()
                                                                   : SystemReason(errno);
    }
    if (renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return SystemReason(errno);
    }
    // A file system without the exclusive rename: a link fails the same way on a taken name.
    if (link(source.constData(), target.constData()) != 0) {
        return SystemReason(errno);
    }
    unlink(source.constData());
    return {};
}

// Removes a backup that failed its proof (one stopped before it was whole has no name yet); says
// what became of it and of the final name.
QString RemoveUnproven(const QString& writeTo, const QString& target) {
    QFile unproven(writeTo);
    struct stat info {};
    if (lstat(QFile::encodeName(writeTo).constData(), &info) == 0 && !unproven.remove()) {
        return QStringLiteral("O backup não provado %1 não pôde ser removido (%2): não o use.")
            .arg(writeTo, FileErrorReason(unproven));
    }
    return (QFileInfo::exists(target)
                ? QStringLiteral(
                      "O backup não provado foi removido; o arquivo %1 não foi alterado.")
                : QStringLiteral("O backup não provado foi removido; nenhum arquivo foi gravado "
                                 "com o nome %1."))
        .arg(target);
}

// Why a streamed backup failed, in words that say who said so.
QString StreamFailure(const Exception& error) {
    if (dynamic_cast<const EStreamIncomplete*>(&error) != nullptr) {
        return QStringLiteral(
                   "O servidor encerrou o envio sem as marcas de um backup completo "
                   "(%1).")
            .arg(error.Message());
    }
    if (dynamic_cast<const EIBError*>(&error) != nullptr) {
        return QStringLiteral("O servidor informou: ") + error.Message();
    }
    // This computer's own reasons (the file, the bytes received) are worded already.
    return error.Message();
}

// What became of the final name of a backup that failed.
QString NameFate(const QString& target) {
    return (QFileInfo::exists(target) ? QStringLiteral("O arquivo %1 não foi alterado.")
                                      : QStringLiteral("Nenhum arquivo foi gravado com o nome %1."))
        .arg(target);
}

// A streamed backup that failed: the writer removed what it had written; says so, and what
// became of the final name.
QString StreamedBackupFailure(const Exception& error, const QString& target) {
    return QStringLiteral("O backup não foi concluído.") + CR + StreamFailure(error) + CR +
           NameFate(target);
}

// The stream of a backup into its file on a thread of its own, while the calling thread proves
// it from the same file. The thread emits nothing; its outcome is read once it has ended. Left
// early (the caller raised), it is stopped and waited for.
class StreamWorker {
public:
    StreamWorker(ClientBinding& client, const Clock& clock, TIBBackupService& backup,
                 BackupFileWriter& writer, BackupGrowth& growth)
        : growth_(growth), thread_([this, &client, &clock, &backup, &writer] {
              Run(client, clock, backup, writer);
          }) {}
    ~StreamWorker() {
        if (thread_.joinable()) {
            growth_.Stop();
            thread_.join();
        }
    }
    StreamWorker(const StreamWorker&) = delete;
    StreamWorker& operator=(const StreamWorker&) = delete;

    // Waits for the stream's end. Then: its failure, when it failed; else when it was complete,
    // and the file's size and SHA-256.
    void Join() { thread_.join(); }
    std::exception_ptr Failure() const { return failure_; }
    const QDateTime& Finished() const { return finished_; }
    qint64 FileBytes() const { return fileBytes_; }
    const QString& FileSha256() const { return fileSha256_; }

private:
    void Run(ClientBinding& client, const Clock& clock, TIBBackupService& backup,
             BackupFileWriter& writer) {
        // A clean-up after cut connections binds the library anew only once this thread is out.
        const ClientBinding::OtherThreadUse use(client);
        try {
            GrowthSink sink(writer, growth_);
            StreamBackup(backup, sink);
            writer.Commit(true);
            finished_ = clock.Now().toUTC();
            fileBytes_ = writer.FileBytes();
            fileSha256_ = QString::fromLatin1(writer.FileSha256());
            growth_.Finish(true);
        } catch (...) {
            failure_ = std::current_exception();
            writer.Discard();
            growth_.Finish(false);
        }
    }

    BackupGrowth& growth_;
    std::exception_ptr failure_;
    QDateTime finished_;
    qint64 fileBytes_ = -1;
    QString fileSha256_;
    std::thread thread_;  // last: it starts once the rest is there
};

// After a stream proved while written: a backup that failed on its own is the failure to report,
// whatever became of its proof (of which only what became of its scratch is said); a complete
// one has its size and hash. False when the backup failed.
bool StreamOutcome(const StreamWorker& worker, const QString& target, BackupJobResult& result) {
    BackupCounts& counts = result.counts;
    if (worker.Failure() == nullptr) {
        counts.time = worker.Finished();
        counts.size = worker.FileBytes();
        counts.sha256 = worker.FileSha256();
        counts.complete = true;
        return true;
    }
    try {
        std::rethrow_exception(worker.Failure());
    } catch (const EBackupStopped&) {
        // Stopped for its failed proof: the proof's failure is the one to report.
        return true;
    } catch (const Exception& e) {
        result.failure = StreamedBackupFailure(e, target);
    }
    const ProofResult& proof = *result.proof;
    for (const QString& line : proof.failures) {
        if (line.contains(proof.scratch)) {
            result.failure += CR + line;
        }
    }
    if (!proof.scratchLeft.isEmpty()) {
        result.failure += CR + ScratchFate(proof);
    }
    result.proof.reset();
    return false;
}

// The database at `path` as the client library reaches it through the service's server.
QString DatabaseLocation(const TIBCustomService& service, const QString& path) {
    if (service.Protocol() == TProtocol::Local) {
        return ClientDatabaseLocation(path);
    }
    return ClientDatabaseLocation(service.ServerName() + QLatin1Char(':') + path);
}

// The proof's restore reaches the backup's server as the backup's user.
void SameServer(const TIBCustomService& from, TIBCustomService& to) {
    to.SetProtocol(from.Protocol());
    if (from.Protocol() != TProtocol::Local) {
        to.SetServerName(from.ServerName());
    }
    to.SetLoginPrompt(false);
    to.SetParams(from.Params().Lines());
}

QString User(const TIBCustomService& service) {
    return service.Params().Value(QStringLiteral("user_name"));
}

QString Password(const TIBCustomService& service) {
    return service.Params().Value(QStringLiteral("password"));
}

// The SHA-256 of a backup the server just wrote here, for its counts file, so that a check can
// tell a changed byte: one more read of a file still in the cache, about 0.3 s for a 48 MB backup
// on 2 cores. That is a quarter of a plain backup's time but a small share of a proven one's,
// so only a proven backup pays it. Empty when the file does not read as a whole backup; the
// proof says so.
QString BackupSha256(const QString& path) {
    try {
        return QString::fromLatin1(InspectBackupFile(path).fileSha256);
    } catch (const Exception&) {
        return {};
    }
}

}  // namespace

struct BackupJob::Attempt {
    TIBBackupService& backup;
    const BackupJobRequest& request;
    BackupJobResult result;
    QString writeTo;                 // the name the server writes, until the backup is proven
    std::optional<BackupLock> lock;  // the final name's, held from the first check to the last
                                     // file (backup, proof, rename, counts file, rotation)
};

BackupJob::BackupJob(ClientBinding& client, const Clock& clock, JobOutput& output)
    : client_(client), clock_(clock), output_(output) {}

BackupJobResult BackupJob::Run(TIBBackupService& backup, const BackupJobRequest& request) {
    Attempt attempt{backup, request, {}, {}, {}};
    // This computer writes a streamed backup, whichever computer the server is.
    attempt.result.onThisComputer = request.stream || ServerIsThisComputer(backup);
    if (Reserve(attempt) && (request.stream && request.prove
                                 ? ProveWhileStreaming(attempt)
                                 : (request.stream ? WriteStream(attempt) : Write(attempt)) &&
                                       (!request.prove || Prove(attempt)))) {
        Keep(attempt);
    }
    if (!attempt.result.complete && backup.Active()) {
        try {
            backup.SetActive(false);
        } catch (const Exception&) {
            // The failure in hand is the one to report.
        }
    }
    return std::move(attempt.result);
}

bool BackupJob::Reserve(Attempt& attempt) {
    const BackupJobRequest& request = attempt.request;
    BackupJobResult& result = attempt.result;
    if ((request.prove || request.keep) && !result.onThisComputer) {
        result.failure = QStringLiteral(
            "A prova e a rotação de backups precisam do arquivo de backup neste computador; o "
            "backup não foi feito.");
        return false;
    }
    try {
        attempt.lock.emplace(
            result.onThisComputer
                ? BackupLock::Take(request.target)
                : BackupLock::TakeRemote(attempt.backup.ServerName(), request.target));
    } catch (const EFileLockRefused& e) {
        result.failure = e.Message();
        return false;
    }
    // This run holds the final name's lock to its end, so nobody is proving an unproven backup of
    // that name: whatever runs cut short left of it goes, and the same of the series' other names
    // whose locks are free.
    result.stale = attempt.lock->RemoveStaleTemporaries(true);
    if (request.stream && request.prove && ScratchFolder(attempt).isEmpty()) {
        result.failure = QStringLiteral(
                             "O banco de dados %1 não é nomeado por um caminho: diga com "
                             "--scratch-dir em que pasta do servidor fica o banco de dados de "
                             "prova; o backup não foi feito.")
                             .arg(attempt.backup.DatabaseName);
        return false;
    }
    // A proven or streamed backup is written under another name, which may be replaced (a plain
    // one the server refuses over an existing file itself): the final name is guarded here.
    if ((request.prove || request.stream) && !request.overwrite &&
        QFileInfo::exists(request.target)) {
        result.targetTaken = true;
        result.failure =
            QStringLiteral("Já existe um arquivo com o nome %1; o backup não foi feito.")
                .arg(request.target);
        return false;
    }
    return true;
}

bool BackupJob::Write(Attempt& attempt) {
    TIBBackupService& backup = attempt.backup;
    const BackupJobRequest& request = attempt.request;
    const bool here = attempt.result.onThisComputer;
    // The indexes inactive in the source stay so in any restore of its backup.
    const QStringList inactive =
        here ? ReadDatabaseState(client_, DatabaseLocation(backup, backup.DatabaseName),
                                 User(backup), Password(backup))
                   .inactiveIndexes
             : QStringList();
    // A backup to be proved takes its final name only once proved.
    attempt.writeTo = request.prove ? UnprovenBackupName(request.target) : request.target;
    backup.BackupFile = QStringList{attempt.writeTo};
    SafeBackupPolicy policy;
    policy.replaceExisting = request.prove || request.overwrite;
    policy.fileOnThisComputer = here;
    TableProgressReader reader;
    try {
        const OutputRun run(output_, std::nullopt);
        const auto lines = run.Lines();
        RunSafeBackup(
            backup, policy,
            [&](const QString& line) {
                reader.Feed(line);
                lines(line);
            },
            *attempt.lock);
    } catch (const EBackupRefused& e) {
        attempt.result.targetTaken =
            e.WhyRefused() == EBackupRefused::Reason::FileExists && !policy.replaceExisting;
        attempt.result.failure = e.Message();
        return false;
    } catch (const Exception& e) {
        attempt.result.failure = e.Message();
        if (request.prove) {
            // The message names the file that was being written; say what became of the name.
            attempt.result.failure += CR + NameFate(request.target);
        }
        return false;
    }
    if (backup.Active()) {
        backup.SetActive(false);
    }
    BackupCounts& counts = attempt.result.counts;
    counts.backupName = BackupFileName(request.target);
    counts.database = backup.DatabaseName;
    counts.time = clock_.Now().toUTC();
    counts.size = here ? QFileInfo(attempt.writeTo).size() : -1;
    counts.sha256 = here && request.prove ? BackupSha256(attempt.writeTo) : QString();
    // Lines the server could not word name no tables: the counts file then says the counts are
    // unknown, never that the backup has no tables.
    counts.countsUnknown = !reader.CountsKnown();
    counts.tables = counts.countsUnknown ? TableCounts() : reader.Tables();
    counts.inactiveIndexes = inactive;
    counts.complete = true;
    return true;
}

// The counts of a streamed backup, before its bytes: whose it is, and the indexes inactive in
// the source, which stay so in any restore of its backup. The stream does not carry per-table
// counts.
void BackupJob::BeginStreamCounts(Attempt& attempt) {
    TIBBackupService& backup = attempt.backup;
    BackupCounts& counts = attempt.result.counts;
    counts.backupName = BackupFileName(attempt.request.target);
    counts.database = backup.DatabaseName;
    counts.countsUnknown = true;
    counts.inactiveIndexes =
        ReadDatabaseState(client_, DatabaseLocation(backup, backup.DatabaseName), User(backup),
                          Password(backup))
            .inactiveIndexes;
}

// The name the final one is not given for a moment: the whole backup, written, checked, with its
// size and hash; not yet its per-table counts, which the stream does not carry.
bool BackupJob::WriteStream(Attempt& attempt) {
    TIBBackupService& backup = attempt.backup;
    const BackupJobRequest& request = attempt.request;
    BeginStreamCounts(attempt);
    attempt.writeTo = request.target;
    BackupCounts& counts = attempt.result.counts;
    try {
        BackupFileWriter writer(attempt.writeTo);
        {
            const OutputRun run(output_, std::nullopt);
            StreamBackup(backup, writer);
        }
        writer.Commit(request.overwrite);
        counts.size = writer.FileBytes();
        counts.sha256 = QString::fromLatin1(writer.FileSha256());
    } catch (const Exception& e) {
        attempt.result.failure = StreamedBackupFailure(e, request.target);
        return false;
    }
    if (backup.Active()) {
        backup.SetActive(false);
    }
    counts.time = clock_.Now().toUTC();
    counts.complete = true;
    return true;
}

// A streamed backup proved while it is written: the stream goes into the file on a thread of its
// own, and the proof's restore reads the same file as it grows, reaching its end only once the
// backup is complete. Either failing ends both: a failed backup ends the restore's input (the
// server then fails the restore and the proof drops its scratch), a failed proof stops the
// stream. The backup is complete only when both passed, under the unproven name until Settle.
bool BackupJob::ProveWhileStreaming(Attempt& attempt) {
    const BackupJobRequest& request = attempt.request;
    BackupJobResult& result = attempt.result;
    BeginStreamCounts(attempt);
    attempt.writeTo = UnprovenBackupName(request.target);
    const FilePacking packing = PackingFor(request.target);
    BackupGrowth growth;
    std::optional<BackupFileWriter> writer;
    std::optional<GrowingBackupInput> input;
    try {
        // A name on its way to the final one packs as the final one asks.
        writer.emplace(attempt.writeTo, packing);
        input.emplace(writer->OpenForReading(), writer->TemporaryPath(), packing, growth);
    } catch (const Exception& e) {
        result.failure = StreamedBackupFailure(e, request.target);
        return false;
    }
    TIBRestoreService restore(client_);
    SameServer(attempt.backup, restore);
    const QString scratch = ProofScratchName(request.target, ScratchFolder(attempt));
    StreamWorker worker(client_, clock_, attempt.backup, *writer, growth);
    result.proof = VerifyJob(output_).Prove(restore, *input, scratch, result.counts);
    if (!result.proof->proven) {
        // No waiting for a backup whose proof has failed already.
        growth.Stop();
    }
    worker.Join();
    if (attempt.backup.Active() && worker.Failure() == nullptr) {
        attempt.backup.SetActive(false);
    }
    return StreamOutcome(worker, request.target, result) && Settle(attempt);
}

// Where the proof's scratch goes, as the server sees it: the folder asked for, else beside a
// backup the server wrote, else (streamed: the backup's folder is this computer's) beside the
// database.
QString BackupJob::ScratchFolder(const Attempt& attempt) const {
    if (!attempt.request.scratchFolder.isEmpty() || !attempt.request.stream) {
        return attempt.request.scratchFolder;
    }
    return DatabaseFolder(attempt.backup.DatabaseName);
}

bool BackupJob::Prove(Attempt& attempt) {
    TIBRestoreService restore(client_);
    SameServer(attempt.backup, restore);
    // The scratch is named after the backup it proves, whose final name waits for the proof.
    const QString scratch = ProofScratchName(attempt.request.target, ScratchFolder(attempt));
    attempt.result.proof =
        VerifyJob(output_).Prove(restore, attempt.writeTo, scratch, attempt.result.counts);
    return Settle(attempt);
}

// After the proof: an unproven backup goes; a proven one has the counts its proof made and takes
// its final name.
bool BackupJob::Settle(Attempt& attempt) {
    const BackupJobRequest& request = attempt.request;
    BackupJobResult& result = attempt.result;
    if (!result.proof->proven) {
        const QString fileFate = RemoveUnproven(attempt.writeTo, request.target);
        const QString scratchFate = ScratchFate(*result.proof);
        result.failure = scratchFate.isEmpty() ? fileFate : scratchFate + CR + fileFate;
        return false;
    }
    result.counts.proven = clock_.Now().toUTC();
    if (result.counts.countsUnknown) {
        // The backup's lines did not count its records; the proof counted them in its restore.
        result.counts.tables = result.proof->restored;
        result.counts.countsUnknown = false;
    }
    // No counts file may describe the old backup as the new one, even for a moment.
    if (request.overwrite) {
        QFile::remove(CountsFileFor(request.target));
    }
    if (const QString why = PutInPlace(attempt.writeTo, request.target, request.overwrite);
        !why.isEmpty()) {
        result.failure = QStringLiteral(
                             "O backup foi provado, mas não pôde receber o nome %1 (%2); ele está "
                             "em %3.")
                             .arg(request.target, why, attempt.writeTo);
        return false;
    }
    return true;
}

void BackupJob::Keep(Attempt& attempt) {
    const QString& target = attempt.request.target;
    BackupJobResult& result = attempt.result;
    result.complete = true;
    if (result.onThisComputer) {
        // An old counts file must never stand for the new backup, not even when this one cannot
        // be written.
        QFile::remove(CountsFileFor(target));
        try {
            WriteBackupCounts(CountsFileFor(target), result.counts);
        } catch (const EBackupCountsError& e) {
            result.countsError = e.Message();
        }
    }
    if (attempt.request.keep) {
        // Now by the job's clock: a backup dated later is kept, never counted among the newest.
        result.rotation =
            RotateSeries(target, attempt.backup.DatabaseName, *attempt.request.keep, clock_.Now());
    }
    result.bytes = result.onThisComputer ? QFileInfo(target).size() : result.counts.size;
}
