#include "SafeRestore.h"

#include <QDateTime>

#include <chrono>
#include <exception>
#include <thread>

#include "DatabaseState.h"
#include "ServerLines.h"
#include "services/ClientNames.h"
#include "services/DatabaseFile.h"

namespace {

const QChar CR(13);

// A database the restore writes: as the user reads its name, and as the client library reaches it.
struct Database {
    QString shown;
    QString location;
};

// Who reaches the databases, and through which binding (the restore component's).
struct Credentials {
    ClientBinding& client;
    QString user;
    QString password;
};

QString FileNamePart(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

Database DatabaseAt(const TIBRestoreService& restore, const QString& path) {
    // With the Local protocol the server is this computer's, whatever ServerName holds.
    const QString named = restore.Protocol() == TProtocol::Local
                              ? path
                              : restore.ServerName() + QLatin1Char(':') + path;
    return {named, ClientDatabaseLocation(named)};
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

Pass RunPass(TIBRestoreService& restore, const Database& database, const Credentials& who,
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
            pass.state = ReadDatabaseState(who.client, database.location, who.user, who.password);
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
QStringList Reasons(const Pass& pass, const Database& database, bool proof) {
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
                                .arg(database.shown, pass.state.offlineReason));
    }
    if (!pass.failedIndexes.isEmpty()) {
        reasons << QStringLiteral("Índices que ficaram inativos: %1.")
                       .arg(pass.failedIndexes.join(QStringLiteral(", ")));
    }
    return reasons;
}

struct Removal {
    enum Outcome { Removed, Absent, Failed } outcome;
    QString reason;  // when it failed: the last refusal
};

Removal Remove(const Database& database, const Credentials& who) {
    const DropOutcome drop =
        DropDatabaseWaiting(who.client, database.location, who.user, who.password);
    switch (drop.result) {
        case DropOutcome::Dropped:
            return {Removal::Removed, {}};
        case DropOutcome::Absent:
            return {Removal::Absent, {}};
        case DropOutcome::Failed:
            break;
    }
    return {Removal::Failed, drop.failure};
}

// What became of the database that a pass wrote, once the pass has failed: a database the server
// restored to its end is left for the user (named, with why it cannot be used); one it left
// incomplete is removed, or named as incomplete.
QStringList Fate(const Pass& pass, const Database& database, const Credentials& who,
                 bool replacing) {
    if (!pass.started) {
        return {
            QStringLiteral("O banco de dados existente %1 não foi alterado.").arg(database.shown)};
    }
    if (pass.RanToEnd()) {
        return {QStringLiteral("O banco de dados %1 foi %2, mas não está pronto para uso.")
                    .arg(database.shown,
                         replacing ? QStringLiteral("substituído") : QStringLiteral("criado"))};
    }
    if (pass.watch.CreatedDatabase()) {
        const Removal removal = Remove(database, who);
        switch (removal.outcome) {
            case Removal::Removed:
                return {QStringLiteral("O banco de dados incompleto %1 foi removido.")
                            .arg(database.shown)};
            case Removal::Absent:
                return {QStringLiteral("O banco de dados %1 não existe mais.").arg(database.shown)};
            case Removal::Failed:
                return {QStringLiteral("O banco de dados %1 pode estar incompleto e não pôde ser "
                                       "removido (%2): não o use.")
                            .arg(database.shown, removal.reason)};
        }
    }
    if (replacing) {
        return {QStringLiteral("O servidor pode ter removido ou alterado o banco de dados %1 "
                               "antes de parar: confira-o antes de usá-lo.")
                    .arg(database.shown)};
    }
    return {};
}

[[noreturn]] void Fail(const QStringList& lines) {
    throw ERestoreIncomplete(QStringLiteral("A restauração não foi concluída.") + CR +
                             lines.join(CR));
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
    return target + QStringLiteral(".verificacao");
}

QString CheckedRestoreScratchName(const QString& target) {
    return ScratchDatabaseName(target) + QLatin1Char('-') +
           QString::number(QDateTime::currentMSecsSinceEpoch(), 36);
}

QString RunCheckedRestore(TIBRestoreService& restore,
                          const std::function<void(const QString&)>& onLine) {
    RestoreSettings keep(restore);
    const QStringList targets = restore.DatabaseName;
    const TRestoreOptions options = restore.Options;
    const Credentials who{restore.Client(), restore.Params().Value(QStringLiteral("user_name")),
                          restore.Params().Value(QStringLiteral("password"))};
    const bool indexesDeactivated = Has(options, TRestoreOption::DeactivateIndexes);
    const Database target =
        DatabaseAt(restore, targets.isEmpty() ? QString() : FileNamePart(targets.first()));
    // Completion is read from the server's progress lines, whatever the caller shows.
    restore.SetVerbose(true);

    const bool replace = Has(options, TRestoreOption::Replace);
    if (replace && targets.size() == 1) {
        const QString scratchName = CheckedRestoreScratchName(FileNamePart(targets.first()));
        const Database scratch = DatabaseAt(restore, scratchName);
        restore.DatabaseName = QStringList{scratchName};
        restore.Options =
            (options & ~Opt(TRestoreOption::Replace)) | Opt(TRestoreOption::CreateNewDB);
        const Pass proof = RunPass(restore, scratch, who, indexesDeactivated, onLine);
        if (!proof.Usable()) {
            if (!proof.started) {
                std::rethrow_exception(proof.error);
            }
            // The target is whole, so the scratch is only in the way.
            QStringList lines = Reasons(proof, scratch, true);
            lines << QStringLiteral("O banco de dados existente não foi alterado.");
            const Removal removal = Remove(scratch, who);
            if (removal.outcome == Removal::Failed) {
                lines << QStringLiteral(
                             "A cópia de verificação %1 pode ter ficado no servidor e "
                             "não pôde ser removida (%2): remova-a quando o servidor "
                             "permitir.")
                             .arg(scratch.shown, removal.reason);
            }
            Fail(lines);
        }

        restore.DatabaseName = targets;
        restore.Options = options;
        const Pass final = RunPass(restore, target, who, indexesDeactivated, onLine);
        if (final.Usable()) {
            const Removal removal = Remove(scratch, who);
            if (removal.outcome == Removal::Failed) {
                return QStringLiteral(
                           "A restauração foi concluída, mas a cópia de verificação %1 "
                           "não pôde ser removida (%2): remova-a quando o servidor "
                           "permitir.")
                    .arg(scratch.shown, removal.reason);
            }
            return {};
        }
        // Until the target passes the checks, the scratch is the copy known to be whole.
        QStringList lines = Reasons(final, target, false);
        lines << Fate(final, target, who, true);
        lines << QStringLiteral("Uma cópia completa e verificada do backup está em %1.")
                     .arg(scratch.shown);
        Fail(lines);
    }

    const Pass pass = RunPass(restore, target, who, indexesDeactivated, onLine);
    if (pass.Usable()) {
        return {};
    }
    if (!pass.started) {
        std::rethrow_exception(pass.error);
    }
    Fail(Reasons(pass, target, false) + Fate(pass, target, who, replace));
}
