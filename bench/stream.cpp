// One streamed backup or restore through the local server's service manager, as the jobs will
// run it, with its time, size and the process's peak memory; for bench/stream_vs_fbsvcmgr.sh.
//   bench_stream backup DATABASE FILE [REPLY_BUFFER]   (FILE ending in .zst: compressed)
//   bench_stream restore FILE DATABASE
//   bench_stream restore-raw FILE DATABASE   (the file alone: no hash, count or checks)
// Credentials from ISC_USER and ISC_PASSWORD.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>

#include "jobs/BackupFileStreams.h"
#include "services/IBIntf.h"
#include "services/ServiceStreams.h"

namespace {

// Points either service type at the local server over TCP and sets the credentials from ISC_USER
// and ISC_PASSWORD; an unset variable gives an empty value rather than an error, so a missing
// credential surfaces only when the server refuses it.
template <typename Service>
void Configure(Service& service) {
    service.SetServerName(QStringLiteral("localhost"));
    service.SetProtocol(TProtocol::TCP);
    service.Params().SetValue(QStringLiteral("user_name"), qEnvironmentVariable("ISC_USER"));
    service.Params().SetValue(QStringLiteral("password"), qEnvironmentVariable("ISC_PASSWORD"));
}

// ru_maxrss is the peak resident set of this process so far, which Linux reports in kilobytes.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name, the mode and two paths are the least a run needs; exit code 2 marks a
    // usage error, apart from 1 for a failed run.
    if (args.size() < 4) {
        std::fprintf(stderr,
                     "usage: bench_stream backup DATABASE FILE [BUFFER] | restore FILE "
                     "DATABASE\n");
        return 2;
    }
    ClientBinding& client = ProcessClientBinding();
    QElapsedTimer timer;
    try {
        // Any first word other than "backup" takes the restore branch, where only "restore-raw"
        // differs from a plain restore.
        if (args[1] == QLatin1String("backup")) {
            TIBBackupService backup(client);
            Configure(backup);
            backup.DatabaseName = args[2];
            if (args.size() > 4) {
                // The optional fifth argument sets the reply buffer size; text that is not a
                // number reads as 0.
                backup.SetBufferSize(args[4].toInt());
            }
            // Timing starts before the writer opens the file, so creating the file counts toward
            // the time.
            timer.start();
            BackupFileWriter writer(args[3]);
            const StreamedBackup streamed = StreamBackup(backup, writer);
            // Reached only when StreamBackup returned; an exception jumps to the handler before
            // the file is committed.
            writer.Commit(true);
            backup.SetActive(false);
            // Streamed bytes count what the server sent, file bytes what reached the disk, so the
            // two differ when FILE ends in .zst.
            std::printf(
                "backup %.3f s, %lld bytes (file %lld), %lld replies, largest %lld, "
                "peak %ld KiB\n",
                timer.elapsed() / 1000.0, static_cast<long long>(streamed.bytes),
                static_cast<long long>(writer.FileBytes()), static_cast<long long>(streamed.pieces),
                static_cast<long long>(streamed.largestPiece), PeakKiB());
        } else {
            TIBRestoreService restore(client);
            Configure(restore);
            restore.DatabaseName = QStringList{args[3]};
            restore.SetVerbose(true);
            timer.start();
            // Both sources are opened on the same file, but only the one the mode picks is read:
            // the reader with its checks, or the raw file alone.
            BackupFileReader reader(args[2]);
            FileSource raw(args[2]);
            ByteSource& source = args[1] == QLatin1String("restore-raw")
                                     ? static_cast<ByteSource&>(raw)
                                     : static_cast<ByteSource&>(reader);
            qint64 lines = 0;
            const StreamedRestore restored =
                StreamRestore(restore, source, [&](const QString&) { ++lines; });
            restore.SetActive(false);
            std::printf("restore %.3f s, %lld bytes sent, %lld lines, peak %ld KiB\n",
                        timer.elapsed() / 1000.0, static_cast<long long>(restored.bytesSent),
                        static_cast<long long>(lines), PeakKiB());
        }
    } catch (const Exception& e) {
        // Every failure that raises Exception, from either branch, ends the run with its message
        // and exit code 1.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
