#include "SafeRestore.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "BackupCounts.h"
#include "BackupLock.h"
#include "DatabaseState.h"
#include "ServerLines.h"
#include "SwapRestore.h"
#include "platform/StopSignals.h"
#include "services/ClientNames.h"
#include "services/DatabaseFile.h"
#include "services/IBIntf.h"

namespace {

const QChar CR(13);

// The server's code for a connection that fb_shutdown cut.
constexpr int32_t ConnectionShutdown = 335544856;

using Credentials = ServerAccess;

QString FileNamePart(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

// A database of the restore at `path` (as the server sees it).
RunDatabase DatabaseAt(const TIBRestoreService& restore, const QString& path, bool inventedName) {
    // With the Local protocol the server is this computer's, whatever ServerName holds.
    const QString named = restore.Protocol() == TProtocol::Local
                              ? path
                              : restore.ServerName() + QLatin1Char(':') + path;
    return RunDatabase(named, ClientDatabaseLocation(named), inventedName);
}

// The path on this computer of a location as the client library takes it; empty for a file
// elsewhere, or a name that is not an absolute path (an alias, a path the server resolves).
QString PathOnThisComputer(const QString& location) {
    static const QString local = QStringLiteral("localhost:");
    if (!location.startsWith(local)) {
        return {};
    }
    const QString path = location.mid(local.size());
    return path.startsWith(QLatin1Char('/')) ? path : QString();
}

// Lets a pass of a stopped program clean up: a watcher's grace period lasts as long as the wait.
void AllowCleanupFor(std::chrono::milliseconds patience) {
    StopSignals::AllowCleanup(patience + std::chrono::seconds(5));
}

QString Seconds(std::chrono::milliseconds time) {
    return QStringLiteral("%1 s").arg(
        std::chrono::duration_cast<std::chrono::seconds>(time).count());
}

struct Pass {
    RestoreWatch watch;
    bool started = false;  // the server accepted the action
    std::exception_ptr error;
    QString errorText;
    bool stateRead = false;
    DatabaseState state;
    QStringList failedIndexes;  // inactive, though the server set out to activate them

    // The server ran the restore to its end without an error.
    bool RanToEnd() const { return started && !error && watch.Completed(); }
    bool Usable() const {
        return RanToEnd() && watch.Failures().isEmpty() && stateRead && state.online &&
               failedIndexes.isEmpty();
    }
};

Pass RunPass(TIBRestoreService& restore, RunDatabase& database, const Credentials& who,
             bool indexesDeactivated, const std::function<void(const QString&)>& onLine) {
    Pass pass;
    try {
        if (!restore.Active()) {
            restore.SetActive(true);
        }
        restore.StartAction();
        pass.started = true;
        while (!restore.OutputEnded()) {
            const QString line = restore.ReadOutputLine();
            pass.watch.Feed(line);
            database.Follow(pass.watch);
            if (onLine) {
                onLine(line);
            }
        }
    } catch (const Exception& e) {
        pass.error = std::current_exception();
        pass.errorText = e.Message();
    }
    if (pass.RanToEnd()) {
        // The output has ended, so the server has done all it will do to the database.
        // Right after the end of the output the server may still be closing the file and
        // refuse a new attachment for a moment ("I/O error during lock"); only a state read
        // from the database itself decides.
        for (int attempt = 0; attempt < 20; ++attempt) {
            pass.state = ReadDatabaseState(who.client, database.Location(), who.user, who.password);
            if (pass.state.read) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        pass.stateRead = true;
        if (!indexesDeactivated) {
            for (const QString& index : pass.state.inactiveIndexes) {
                if (pass.watch.ActivatedIndexes().contains(index) ||
                    pass.watch.UncommittedIndexes().contains(index)) {
                    pass.failedIndexes << index;
                }
            }
        }
    }
    return pass;
}

// Why a pass does not count as complete, in the server's words where it gave any.
QStringList Reasons(const Pass& pass, const RunDatabase& database, bool proof) {
    QStringList reasons;
    if (pass.error) {
        reasons << QStringLiteral("O servidor informou: ") + pass.errorText;
        return reasons;
    }
    if (!pass.watch.Completed()) {
        if (pass.watch.LastLine().isEmpty()) {
            reasons << QStringLiteral(
                "O servidor não restaurou nada: o arquivo de backup está incompleto ou "
                "danificado.");
        } else {
            reasons << QStringLiteral(
                           "A saída do servidor terminou antes do fim, em \"%1\": o arquivo de "
                           "backup está incompleto ou danificado.")
                           .arg(pass.watch.LastLine());
        }
        return reasons;
    }
    if (!pass.watch.Failures().isEmpty()) {
        reasons << QStringLiteral("O servidor informou: ") + pass.watch.Failures().join(CR);
    }
    if (pass.stateRead && !pass.state.online) {
        // A scratch database goes away; what matters is what the restore would do to the target.
        reasons << (proof ? QStringLiteral("A restauração deixaria o banco de dados fora de uso: "
                                           "%1.")
                                .arg(pass.state.offlineReason)
                          : QStringLiteral("O banco de dados %1 está fora de uso: %2.")
                                .arg(database.Shown(), pass.state.offlineReason));
    }
    if (!pass.failedIndexes.isEmpty()) {
        reasons << QStringLiteral("Índices que ficaram inativos: %1.")
                       .arg(pass.failedIndexes.join(QStringLiteral(", ")));
    }
    return reasons;
}

// Whether a database is at the name of one this run did not confirm creating: by the file system
// on this computer, else by asking the server (which only ever attaches, never changes it).
bool Present(const RunDatabase& database, const Credentials& who) {
    if (!PathOnThisComputer(database.Location()).isEmpty()) {
        return NameTakenOnThisComputer(database.Location());
    }
    QString ignored;
    if (!ReadyForCleanup(who.client, ignored)) {
        return true;
    }
    try {
        std::optional<isc_db_handle> handle =
            AttachDatabaseIfPresent(who.client, database.Location(), who.user, who.password);
        if (!handle) {
            return false;
        }
        DetachDatabase(who.client, *handle);
    } catch (const Exception&) {
        // Refused for another reason than a missing file: something is there.
    }
    return true;
}

// For a database at a name this run's restore did not confirm creating: named, never touched.
QStringList Unconfirmed(const RunDatabase& database, const Credentials& who) {
    if (!Present(database, who)) {
        return {};
    }
    return {QStringLiteral("Existe um banco de dados em %1, que esta restauração não confirmou ter "
                           "criado: ele não foi removido nem desligado.")
                .arg(database.Shown())};
}

// What became of a new database that a pass wrote, once the pass has failed: one the server
// restored to its end is left for the user (named, with why it cannot be used); one it left
// incomplete is removed, or named as incomplete.
QStringList NewDatabaseFate(const Pass& pass, const RunDatabase& database, const Credentials& who) {
    if (pass.RanToEnd()) {
        return {QStringLiteral("O banco de dados %1 foi criado, mas não está pronto para uso.")
                    .arg(database.Shown())};
    }
    if (!database.Created()) {
        return Unconfirmed(database, who);
    }
    const std::chrono::milliseconds patience = DropPatience(who.client);
    const Removal removal = DropRunDatabase(who.client, database, who.user, who.password, patience);
    switch (removal.outcome) {
        case Removal::Removed:
            return {QStringLiteral("O banco de dados incompleto %1 foi removido.")
                        .arg(database.Shown())};
        case Removal::Absent:
            return {QStringLiteral("O banco de dados %1 não existe mais.").arg(database.Shown())};
        case Removal::NotOurs:
            return {QStringLiteral("O arquivo em %1 não é mais o banco de dados que esta "
                                   "restauração criou (%2): ele não foi tocado.")
                        .arg(database.Shown(), removal.reason)};
        case Removal::Failed:
            break;
    }
    return {QStringLiteral("O banco de dados %1 pode estar incompleto e não pôde ser removido em "
                           "%2 (%3): não o use.")
                .arg(database.Shown(), Seconds(patience), removal.reason)};
}

struct Shutdown {
    bool done = false;
    bool absent = false;
    QString reason;  // when not done
};

// Shuts the database down completely once the server lets go of it (it still holds one it is
// restoring) or is back (after it stopped), for at most LetGoPatience.
Shutdown ShutDownWhenLetGo(const RunDatabase& database, const QString& serverPath,
                           const Credentials& who) {
    AllowCleanupFor(LetGoPatience);
    const auto deadline = std::chrono::steady_clock::now() + LetGoPatience;
    Shutdown outcome;
    for (;;) {
        if (!ReadyForCleanup(who.client, outcome.reason)) {
            return outcome;
        }
        if (const QString why = database.NotOurs(); !why.isEmpty()) {
            outcome.reason = why;
            return outcome;
        }
        try {
            // An attachment is only granted once the restore has let go of the database.
            std::optional<isc_db_handle> handle =
                AttachDatabaseIfPresent(who.client, database.Location(), who.user, who.password);
            if (!handle) {
                outcome.absent = true;
                return outcome;
            }
            DetachDatabase(who.client, *handle);
            RunPropertiesAction<TIBShutdownService>(who, serverPath);
            outcome.done = true;
            return outcome;
        } catch (const EIBError& e) {
            outcome.reason = e.Message();
            if (e.ServerErrorCode == ConnectionShutdown && !who.client.ConnectionsCut()) {
                return outcome;  // another binding keeps the library shut down
            }
        } catch (const Exception& e) {
            outcome.reason = e.Message();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// What became of the target of a replace once its pass has failed. One the server began to write
// is this run's: it is shut down completely, so that no program attaches to a database that may
// be half restored.
QStringList ReplacedTargetFate(const Pass& pass, const RunDatabase& database,
                               const QString& serverPath, const Credentials& who) {
    if (!pass.started) {
        return {QStringLiteral("O banco de dados existente %1 não foi alterado.")
                    .arg(database.Shown())};
    }
    if (!database.Created()) {
        return {QStringLiteral("O servidor pode ter removido ou alterado o banco de dados %1 "
                               "antes de parar: confira-o antes de usá-lo.")
                    .arg(database.Shown())};
    }
    const QString what =
        pass.RanToEnd()
            ? QStringLiteral("O banco de dados %1 foi substituído, mas não está pronto para uso")
                  .arg(database.Shown())
            : QStringLiteral("O banco de dados %1 pode estar incompleto").arg(database.Shown());
    const Shutdown shutdown = ShutDownWhenLetGo(database, serverPath, who);
    if (shutdown.done) {
        return {what +
                QStringLiteral("; ele foi desligado por completo (shutdown), para que nenhum "
                               "programa o use.")};
    }
    if (shutdown.absent) {
        return {QStringLiteral("O banco de dados %1 não existe mais.").arg(database.Shown())};
    }
    return {what + QStringLiteral(" e não pôde ser desligado em %1 (%2): não o use.")
                       .arg(Seconds(LetGoPatience), shutdown.reason)};
}

// Lets go of the restore's service attachment before a clean-up, which may bind the library anew
// (a handle of the old binding would be void).
void LetGoOfService(TIBRestoreService& restore) {
    if (restore.Active()) {
        try {
            restore.SetActive(false);
        } catch (const Exception&) {
            // A cut connection refuses the detach; the handle is gone either way.
        }
    }
}

[[noreturn]] void Fail(const QStringList& lines) {
    throw ERestoreIncomplete(QStringLiteral("A restauração não foi concluída.") + CR +
                             lines.join(CR));
}

// Drops a scratch database once it is of no further use, and says what became of it.
QStringList DropScratch(const RunDatabase& scratch, const Credentials& who) {
    if (!scratch.Created()) {
        return Unconfirmed(scratch, who);
    }
    const std::chrono::milliseconds patience = DropPatience(who.client);
    const Removal removal = DropRunDatabase(who.client, scratch, who.user, who.password, patience);
    switch (removal.outcome) {
        case Removal::Removed:
            return {QStringLiteral("A cópia de verificação %1 foi removida.").arg(scratch.Shown())};
        case Removal::Absent:
            break;
        case Removal::NotOurs:
            return {QStringLiteral("O arquivo em %1 não é mais a cópia de verificação que esta "
                                   "restauração criou (%2): ele não foi tocado.")
                        .arg(scratch.Shown(), removal.reason)};
        case Removal::Failed:
            return {QStringLiteral("A cópia de verificação %1 pode ter ficado no servidor e não "
                                   "pôde ser removida em %2 (%3): remova-a quando o servidor "
                                   "permitir.")
                        .arg(scratch.Shown(), Seconds(patience), removal.reason)};
    }
    return {};
}

// The backup's own record counts, when its counts file is at hand on this computer and belongs to
// this very backup (its name, complete, its size); nothing otherwise, and then the checks of any
// restore are all there is.
std::optional<BackupCounts> CountsOfBackup(const TIBRestoreService& restore) {
    if (restore.BackupFile.size() != 1) {
        return std::nullopt;
    }
    const QString path = DatabaseAt(restore, restore.BackupFile.first(), false).Path();
    if (path.isEmpty()) {
        return std::nullopt;
    }
    std::optional<BackupCounts> counts;
    try {
        counts = ReadBackupCounts(CountsFileFor(path));
    } catch (const EBackupCountsError&) {
        return std::nullopt;
    }
    const QFileInfo file(path);
    if (!counts || !counts->complete || counts->backupName != file.fileName() ||
        (counts->size >= 0 && counts->size != file.size())) {
        return std::nullopt;
    }
    return counts;
}

// How a proven scratch differs from the records its backup wrote; empty when it holds them all.
// The restore's own lines say how many records it restored into each table, which costs nothing;
// where the server could not word them, the tables are counted.
QStringList CountReasons(const std::optional<BackupCounts>& expected,
                         const TableProgressReader& restored, const RunDatabase& scratch,
                         const Credentials& who) {
    if (!expected) {
        return {};
    }
    QStringList reasons;
    try {
        const TableCounts found =
            restored.CountsKnown()
                ? restored.Tables()
                : CountTableRecords(who.client, scratch.Location(), who.user, who.password);
        for (const QString& difference : CountDifferences(expected->tables, found)) {
            reasons << QStringLiteral("Registros: %1.").arg(difference);
        }
    } catch (const Exception& e) {
        reasons
            << QStringLiteral("A cópia de verificação não pôde ser contada: %1").arg(e.Message());
    }
    if (!reasons.isEmpty()) {
        reasons.prepend(QStringLiteral("A restauração não deu os registros que o backup gravou:"));
    }
    return reasons;
}

// Puts the caller's settings back however the restore ends.
class RestoreSettings {
public:
    explicit RestoreSettings(TIBRestoreService& restore)
        : restore_(restore),
          names_(restore.DatabaseName),
          options_(restore.Options),
          verbose_(restore.Verbose()) {}
    ~RestoreSettings() {
        restore_.DatabaseName = names_;
        restore_.Options = options_;
        restore_.SetVerbose(verbose_);
    }
    RestoreSettings(const RestoreSettings&) = delete;
    RestoreSettings& operator=(const RestoreSettings&) = delete;

private:
    TIBRestoreService& restore_;
    QStringList names_;
    TRestoreOptions options_;
    bool verbose_;
};

}  // namespace

void RestoreWatch::Feed(const QString& line) {
    const ServerLine read = ReadServerLine(line);
    if (read.quoted.isEmpty()) {
        return;
    }
    lastLine_ = read.quoted;
    switch (read.message) {
        case GbakMessage::Finished:
            completed_ = true;
            break;
        case GbakMessage::CreatedDatabase:
            created_ = true;
            break;
        case GbakMessage::ActivatingIndex:
            // An unworded line has lost the name; a failure to activate still shows as a line of
            // its own and leaves the database offline.
            if (!read.unworded) {
                activated_ << read.argument;
            }
            break;
        case GbakMessage::CannotCommitIndex:
            if (!read.unworded) {
                uncommitted_ << read.argument;
            }
            failures_ << read.quoted;
            break;
        case GbakMessage::Error:
        case GbakMessage::NotOnline:
        case GbakMessage::RunGfixOnline:
        case GbakMessage::Exiting:
        case GbakMessage::Exiting2:
            failures_ << read.quoted;
            break;
        default:
            break;
    }
}

QString ScratchDatabaseName(const QString& target) {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    return target + QStringLiteral(".verificacao-") + QString::fromLatin1(bytes.toHex());
}

bool NameTakenOnThisComputer(const QString& location) {
    const QString path = PathOnThisComputer(location);
    if (path.isEmpty()) {
        return false;
    }
    struct stat info {};
    return lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
}

RunDatabase::RunDatabase(QString shown, QString location, bool inventedName)
    : shown_(std::move(shown)),
      location_(std::move(location)),
      path_(PathOnThisComputer(location_)),
      invented_(inventedName) {}

void RunDatabase::Follow(const RestoreWatch& watch) {
    if (created_ || !watch.CreatedDatabase()) {
        return;
    }
    created_ = true;
    struct stat info {};
    if (!path_.isEmpty() && lstat(QFile::encodeName(path_).constData(), &info) == 0) {
        marked_ = true;
        device_ = static_cast<quint64>(info.st_dev);
        inode_ = static_cast<quint64>(info.st_ino);
        linkThen_ = !S_ISREG(info.st_mode);
    }
}

QString RunDatabase::NotOurs() const {
    struct stat info {};
    if (path_.isEmpty() || lstat(QFile::encodeName(path_).constData(), &info) != 0) {
        return {};
    }
    if (invented_ && !S_ISREG(info.st_mode)) {
        return S_ISLNK(info.st_mode) ? QStringLiteral("há um link simbólico nesse nome")
                                     : QStringLiteral("há outro tipo de arquivo nesse nome");
    }
    if (!marked_ || (invented_ && linkThen_) || static_cast<quint64>(info.st_dev) != device_ ||
        static_cast<quint64>(info.st_ino) != inode_) {
        return QStringLiteral("há outro arquivo nesse nome");
    }
    return {};
}

bool ReadyForCleanup(ClientBinding& client, QString& reason) {
    if (!client.ConnectionsCut()) {
        return true;
    }
    try {
        client.BindAgain();
        return true;
    } catch (const Exception& e) {
        reason = e.Message();
        return false;
    }
}

std::chrono::milliseconds DropPatience(const ClientBinding& client) {
    if (client.ConnectionsCut()) {
        return LetGoPatience;
    }
    return std::chrono::seconds(3);
}

Removal DropRunDatabase(ClientBinding& client, const RunDatabase& database, const QString& user,
                        const QString& password, std::chrono::milliseconds patience) {
    if (!database.Created()) {
        return {Removal::NotOurs, QStringLiteral("esta execução não o criou")};
    }
    AllowCleanupFor(patience);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    QString reason;
    for (;;) {
        if (!ReadyForCleanup(client, reason)) {
            break;
        }
        if (const QString why = database.NotOurs(); !why.isEmpty()) {
            return {Removal::NotOurs, why};
        }
        try {
            return {DropDatabaseIfPresent(client, database.Location(), user, password)
                        ? Removal::Removed
                        : Removal::Absent,
                    {}};
        } catch (const EIBError& e) {
            reason = e.Message();
            if (e.ServerErrorCode == ConnectionShutdown && !client.ConnectionsCut()) {
                break;  // another binding keeps the library shut down
            }
        } catch (const Exception& e) {
            reason = e.Message();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {Removal::Failed, reason.isEmpty() ? QStringLiteral("motivo desconhecido") : reason};
}

QString RunCheckedRestore(TIBRestoreService& restore,
                          const std::function<void(const QString&)>& onLine) {
    return RunCheckedRestore(restore, onLine, nullptr);
}

namespace {

// One run of the checked restore: what it was asked, and who reaches the server.
struct CheckedRun {
    TIBRestoreService& restore;
    const std::function<void(const QString&)>& onLine;
    const std::function<void(SwapStep)>& afterStep;
    QStringList targets;
    TRestoreOptions options;
    Credentials who;
    bool indexesDeactivated;
    QString targetPath;
};

// A scratch database beside the target, under a name nothing is at; `scratchName` as the server
// sees it.
RunDatabase FreeScratch(const CheckedRun& run, const RunDatabase& target, QString& scratchName) {
    scratchName = ScratchDatabaseName(run.targetPath);
    // A name nobody can foresee is free; one that is not is never used, whatever is there.
    for (int attempt = 0; attempt < 3 && NameTakenOnThisComputer(
                                             DatabaseAt(run.restore, scratchName, true).Location());
         ++attempt) {
        scratchName = ScratchDatabaseName(run.targetPath);
    }
    RunDatabase scratch = DatabaseAt(run.restore, scratchName, true);
    if (NameTakenOnThisComputer(scratch.Location())) {
        Fail({QStringLiteral("Não foi possível escolher um nome livre para a cópia de "
                             "verificação ao lado de %1.")
                  .arg(target.Shown()),
              QStringLiteral("O banco de dados existente não foi alterado.")});
    }
    return scratch;
}

// Restores the backup into `scratch` and checks it; fails, with the target untouched and the
// scratch dropped, unless it is usable and holds what the backup wrote.
void ProveIntoScratch(CheckedRun& run, RunDatabase& scratch, const QString& scratchName) {
    TIBRestoreService& restore = run.restore;
    const std::optional<BackupCounts> expected = CountsOfBackup(restore);
    restore.DatabaseName = QStringList{scratchName};
    restore.Options =
        (run.options & ~Opt(TRestoreOption::Replace)) | Opt(TRestoreOption::CreateNewDB);
    TableProgressReader restored;
    const Pass proof =
        RunPass(restore, scratch, run.who, run.indexesDeactivated, [&](const QString& line) {
            restored.Feed(line);
            if (run.onLine) {
                run.onLine(line);
            }
        });
    if (!proof.Usable() && !proof.started) {
        std::rethrow_exception(proof.error);
    }
    // The service attachment is of no further use to the proof, and a clean-up may bind the
    // library anew.
    LetGoOfService(restore);
    const QStringList faults = proof.Usable() ? CountReasons(expected, restored, scratch, run.who)
                                              : Reasons(proof, scratch, true);
    if (!faults.isEmpty()) {
        // The target is whole, so the scratch is only in the way.
        Fail(faults + QStringList{QStringLiteral("O banco de dados existente não foi alterado.")} +
             DropScratch(scratch, run.who));
    }
}

// Puts the proven scratch in the target's place by a swap of files where it can. The notice of a
// finished swap, or nothing when the backup must be restored over the target instead; then
// `why` says for the output why the swap was not used.
std::optional<QString> SwapWherePossible(const CheckedRun& run, RunDatabase& target,
                                         RunDatabase& scratch, QString& why) {
    const SwapPlan plan = PlanSwap(run.who, target);
    if (!plan.possible) {
        why = QStringLiteral(
                  "O banco de dados %1 foi substituído por uma segunda "
                  "restauração, não pela troca de arquivos: %2.")
                  .arg(target.Shown(), plan.why);
        return std::nullopt;
    }
    const SwapResult swap = SwapIntoPlace(run.who, plan, target, scratch, run.afterStep);
    if (swap.outcome == SwapResult::Done) {
        return swap.notice;
    }
    if (swap.outcome == SwapResult::Failed) {
        Fail(swap.lines);
    }
    if (!swap.restoreInstead) {
        Fail(swap.lines + DropScratch(scratch, run.who));
    }
    why = QStringLiteral(
              "O banco de dados %1 foi substituído por uma segunda "
              "restauração, porque a troca de arquivos não deu certo: %2.")
              .arg(target.Shown(), swap.why);
    return std::nullopt;
}

// Restores the backup a second time, over the target; the proven scratch is kept until the
// target has passed the checks too.
QString RestoreOverTarget(CheckedRun& run, RunDatabase& target, const RunDatabase& scratch,
                          QString notice) {
    run.restore.DatabaseName = run.targets;
    run.restore.Options = run.options;
    const Pass final = RunPass(run.restore, target, run.who, run.indexesDeactivated, run.onLine);
    LetGoOfService(run.restore);
    if (final.Usable()) {
        const std::chrono::milliseconds patience = DropPatience(run.who.client);
        const Removal removal =
            DropRunDatabase(run.who.client, scratch, run.who.user, run.who.password, patience);
        if (removal.outcome == Removal::Failed || removal.outcome == Removal::NotOurs) {
            notice += CR + QStringLiteral(
                               "A restauração foi concluída, mas a cópia de verificação %1 "
                               "não pôde ser removida (%2): remova-a quando o servidor "
                               "permitir.")
                               .arg(scratch.Shown(), removal.reason);
        }
        return notice;
    }
    // Until the target passes the checks, the scratch is the copy known to be whole.
    QStringList lines = Reasons(final, target, false);
    lines << notice;
    lines << ReplacedTargetFate(final, target, run.targetPath, run.who);
    lines << QStringLiteral("Uma cópia completa e verificada do backup está em %1.")
                 .arg(scratch.Shown());
    Fail(lines);
}

// A replace of one database: proven in a scratch first, then swapped or restored over it.
QString CheckedReplace(CheckedRun& run, RunDatabase& target) {
    // Another replace of the same database would swap or rewrite it under this one.
    std::optional<BackupLock> lock;
    if (!target.Path().isEmpty()) {
        lock.emplace(BackupLock::Take(target.Path(), BackupLock::Use::RestoreTarget));
    }
    QString scratchName;
    RunDatabase scratch = FreeScratch(run, target, scratchName);
    ProveIntoScratch(run, scratch, scratchName);
    QString why;
    if (std::optional<QString> swapped = SwapWherePossible(run, target, scratch, why)) {
        return *swapped;
    }
    return RestoreOverTarget(run, target, scratch, why);
}

}  // namespace

QString RunCheckedRestore(TIBRestoreService& restore,
                          const std::function<void(const QString&)>& onLine,
                          const std::function<void(SwapStep)>& afterStep) {
    RestoreSettings keep(restore);
    const TRestoreOptions options = restore.Options;
    CheckedRun run{restore,
                   onLine,
                   afterStep,
                   restore.DatabaseName,
                   options,
                   {restore.Client(), restore.Params().Value(QStringLiteral("user_name")),
                    restore.Params().Value(QStringLiteral("password")), restore.Protocol(),
                    restore.ServerName(), restore.Params().Lines()},
                   Has(options, TRestoreOption::DeactivateIndexes),
                   {}};
    run.targetPath = run.targets.isEmpty() ? QString() : FileNamePart(run.targets.first());
    RunDatabase target = DatabaseAt(restore, run.targetPath, false);
    // Completion is read from the server's progress lines, whatever the caller shows.
    restore.SetVerbose(true);

    const bool replace = Has(options, TRestoreOption::Replace);
    if (replace && run.targets.size() == 1) {
        return CheckedReplace(run, target);
    }
    const Pass pass = RunPass(restore, target, run.who, run.indexesDeactivated, onLine);
    if (pass.Usable()) {
        return {};
    }
    if (!pass.started) {
        std::rethrow_exception(pass.error);
    }
    LetGoOfService(restore);
    if (replace) {
        // A replace onto several files writes them all at once, without a proof first.
        Fail(Reasons(pass, target, false) +
             ReplacedTargetFate(pass, target, run.targetPath, run.who));
    }
    Fail(Reasons(pass, target, false) + NewDatabaseFate(pass, target, run.who));
}
