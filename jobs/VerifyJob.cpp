/*
 * Verifies a backup by restoring it into a scratch database through ProveBackup, after checks that
 * need no restore. Run takes one of two paths. With stream, this computer reads the file, checks
 * it against its counts file, size and SHA-256, and feeds it to the server as the restore's input.
 * Without stream, the server reads the file by name, and the counts file is read only when the
 * server is this computer. Each failed check fills result.refusal and returns at once, so a
 * refusal means no proof was tried.
 */
#include "VerifyJob.h"

#include <QFileInfo>

#include "BackupFileStreams.h"
#include "BackupHeader.h"
#include "JobOutput.h"
#include "ProofReport.h"
#include "SafeBackup.h"
#include "services/IBServices.h"

namespace {

// Whether the counts file can be this very backup's; false (with the refusal) when not.
bool CheckCounts(VerifyJobResult& result) {
    // The checks run in order and the first that fails sets the refusal: the backup's name,
    // completion, size, then the database.
    const QString& file = result.file;
    const QString countsFile = CountsFileFor(file);
    const BackupCounts& counts = *result.counts;
    const qint64 size = QFileInfo(file).size();
    if (counts.backupName != BackupFileName(file)) {
        result.refusal = QStringLiteral("O arquivo de contagens %1 é do backup %2.")
                             .arg(countsFile, counts.backupName);
    } else if (!counts.complete) {
        result.refusal =
            QStringLiteral("Segundo o arquivo de contagens %1, o backup não foi concluído.")
                .arg(countsFile);
    } else if (counts.size >= 0 && counts.size != size) {
        result.refusal = QStringLiteral(
                             "O arquivo tem %1 bytes, mas o backup gravou %2: está cortado ou "
                             "foi alterado.")
                             .arg(size)
                             .arg(counts.size);
    } else if (const CountsDatabaseCheck check = CheckCountsDatabase(file, counts);
               check.outcome == CountsDatabaseCheck::Outcome::Differs) {
        result.refusal = check.text;
    } else if (check.outcome == CountsDatabaseCheck::Outcome::Unknown) {
        result.notes << QStringLiteral(
                            "Não foi possível conferir se o arquivo de contagens é do banco de "
                            "dados deste backup: %1.")
                            .arg(check.text);
    }
    return result.refusal.isEmpty();
}

}  // namespace

VerifyJob::VerifyJob(JobOutput& output) : output_(output) {}

VerifyJobResult VerifyJob::Run(TIBRestoreService& restore, const QString& backupFile,
                               const QString& scratchFolder, bool stream) {
    if (stream) {
        VerifyJobResult result = CheckFileHere(backupFile);
        // A refusal from the local checks stops before the server is asked for anything.
        if (!result.refusal.isEmpty()) {
            return result;
        }
        // The server writes the scratch; this computer's folders mean nothing to it.
        QString folder = scratchFolder;
        // Without --scratch-dir, the scratch goes in the folder of the database named in the
        // counts, which is a path on the server.
        if (folder.isEmpty() && result.counts) {
            folder = DatabaseFolder(result.counts->database);
        }
        if (folder.isEmpty()) {
            result.refusal = result.counts
                                 ? QStringLiteral(
                                       "O banco de dados do backup, %1, não é nomeado por um "
                                       "caminho: diga com --scratch-dir em que pasta do servidor "
                                       "fica o banco de dados de prova.")
                                       .arg(result.counts->database)
                                 : QStringLiteral(
                                       "Sem arquivo de contagens, não se sabe de que pasta do "
                                       "servidor é o banco de dados: diga com --scratch-dir em que "
                                       "pasta do servidor fica o banco de dados de prova.");
            return result;
        }
        // The file is read here and unpacked according to its name, and the bytes go to the
        // server.
        BackupFileInput input(result.file, PackingFor(result.file));
        result.proof = Prove(restore, input, ProofScratchName(result.file, folder), result.counts);
        return result;
    }
    VerifyJobResult result;
    result.file = backupFile;
    // Only when the server is this computer does the backup's name also name a file this program
    // can read.
    if (ServerIsThisComputer(restore)) {
        if (QFileInfo(backupFile).isRelative()) {
            // The server is handed this name, so a relative one is made absolute against this
            // program's directory first.
            result.file = QFileInfo(backupFile).absoluteFilePath();
        }
        if (!ReadCounts(result)) {
            return result;
        }
    } else {
        // No counts are read here, so Prove receives none and its progress has no table total.
        result.countsNote = QStringLiteral(
            "O arquivo de contagens fica no servidor, fora do alcance deste computador");
    }
    result.proof =
        Prove(restore, result.file, ProofScratchName(result.file, scratchFolder), result.counts);
    return result;
}

ProofResult VerifyJob::Prove(TIBRestoreService& restore, const QString& backupFile,
                             const QString& scratch, const std::optional<BackupCounts>& counts) {
    // The progress total counts only the tables with records; it is left unknown when there are no
    // counts or the counts lack record numbers.
    const OutputRun run(output_, counts && !counts->countsUnknown
                                     ? std::optional<int>(TablesWithRecords(counts->tables))
                                     : std::nullopt);
    return ProveBackup(restore, backupFile, scratch, counts, run.Lines());
}

ProofResult VerifyJob::Prove(TIBRestoreService& restore, ByteSource& input, const QString& scratch,
                             const std::optional<BackupCounts>& counts) {
    // The previous input is saved and put back, so the restore object reads from the file only
    // during this proof.
    ByteSource* const before = restore.Input();
    restore.SetInput(&input);
    const OutputRun run(output_, counts && !counts->countsUnknown
                                     ? std::optional<int>(TablesWithRecords(counts->tables))
                                     : std::nullopt);
    // StreamInputFile() as the file name makes the restore read the bytes from the input that was
    // just set.
    ProofResult result = ProveBackup(restore, StreamInputFile(), scratch, counts, run.Lines());
    restore.SetInput(before);
    return result;
}

VerifyJobResult VerifyJob::CheckFileHere(const QString& backupFile) {
    VerifyJobResult result;
    result.file = QFileInfo(backupFile).absoluteFilePath();
    if (!ReadCounts(result)) {
        return result;
    }
    // This note replaces the one ReadCounts may have set for the same case.
    if (result.counts && result.counts->countsUnknown) {
        result.countsNote = QStringLiteral(
            "O backup foi recebido pela conexão, que não conta os registros de cada tabela");
    }
    BackupFileFacts facts;
    try {
        facts = InspectBackupFile(result.file);
    } catch (const Exception& e) {
        result.refusal = e.Message();
        return result;
    }
    // The message can say the size matched, because ReadCounts already compared the size; the hash
    // is compared only when the counts recorded one.
    if (result.counts && !result.counts->sha256.isEmpty() &&
        QString::fromLatin1(facts.fileSha256) != result.counts->sha256) {
        result.refusal = QStringLiteral(
                             "O arquivo tem o tamanho que o backup gravou, mas não o mesmo "
                             "SHA-256 (%1, e o backup gravou %2): foi alterado.")
                             .arg(QString::fromLatin1(facts.fileSha256), result.counts->sha256);
    }
    return result;
}

// Reads the backup's counts file and checks it against the backup; false (with the refusal) when
// either shows a fault without a restore.
bool VerifyJob::ReadCounts(VerifyJobResult& result) {
    const QString& file = result.file;
    const QString countsFile = CountsFileFor(file);
    // A missing file is refused before its counts file is looked for.
    if (!QFileInfo(file).isFile()) {
        result.refusal = QStringLiteral("O arquivo não existe.");
        return false;
    }
    try {
        result.counts = ReadBackupCounts(countsFile);
    } catch (const EBackupCountsError& e) {
        result.refusal =
            QStringLiteral("O arquivo de contagens não pode ser usado: %1").arg(e.Message());
        return false;
    }
    // A missing counts file is no refusal: the verification goes on with a note and no counts.
    if (!result.counts) {
        result.countsNote = QStringLiteral("Sem arquivo de contagens (%1)").arg(countsFile);
        return true;
    }
    if (result.counts->countsUnknown) {
        result.countsNote = QStringLiteral(
                                "O arquivo de contagens %1 não tem as contagens de registros do "
                                "backup (o servidor não as informou)")
                                .arg(countsFile);
    }
    return CheckCounts(result);
}
