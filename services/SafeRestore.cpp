/*
 * Runs a restore and judges it by the server's progress lines, not by errors alone. RunPass drives
 * one action, feeding each line to a RestoreWatch and keeping any Exception instead of letting it
 * out. RunCheckedRestore then rethrows that exception, drops a database the pass created through
 * TryDrop, or raises ERestoreIncomplete with IncompleteMessage's text. When a single target is
 * replaced, a first pass restores into a scratch name, and the real pass runs only after that one
 * completes. RestoreSettings gives back the caller's names, options and verbose switch on every
 * exit.
 */
#include "SafeRestore.h"

#include <QDateTime>

#include <chrono>
#include <exception>
#include <thread>

#include "ClientNames.h"
#include "DatabaseFile.h"

namespace {

const QChar CR(13);

// The outcome of one pass: what the output showed, and the Exception that ended it, kept for
// rethrowing along with its message.
struct Pass {
    RestoreWatch watch;
    std::exception_ptr error;
    QString errorText;
};

Pass RunPass(TIBRestoreService& restore, const std::function<void(const QString&)>& onLine) {
    Pass pass;
    try {
        if (!restore.Active()) {
            restore.SetActive(true);
        }
        restore.StartAction();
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
    return pass;
}

QString FileNamePart(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // The part of a database line before "=", or the whole line when it has none.
    return eq < 0 ? line : line.left(eq);
}

QString DropLocation(const TIBRestoreService& restore, const QString& path) {
    if (restore.Protocol() == TProtocol::Local) {
        return ClientDatabaseLocation(path);
    }
    // On any protocol other than local, the path is prefixed with the server, e.g. server db1 and
    // path /d/x.fdb give db1:/d/x.fdb.
    return ClientDatabaseLocation(restore.ServerName() + QLatin1Char(':') + path);
}

bool TryDrop(const TIBRestoreService& restore, const QString& path) {
    // After a failed restore the server may still be winding the action down and holding the
    // database for a moment; a few tries spread over a few seconds let it go.
    constexpr int Attempts = 15;
    // There are 15 tries with 14 pauses of 200 ms, about 2.8 s in all; every failure is swallowed
    // and the last one shows as false.
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        try {
            DropDatabase(DropLocation(restore, path),
                         restore.Params().Value(QStringLiteral("user_name")),
                         restore.Params().Value(QStringLiteral("password")));
            return true;
        } catch (const Exception&) {
            if (attempt < Attempts) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
    }
    return false;
}

QString IncompleteMessage(const Pass& pass, bool existingKept, bool partialRemoved) {
    QString message = QStringLiteral("A restauração não foi concluída.");
    if (pass.error) {
        message += CR + QStringLiteral("O servidor informou: ") + pass.errorText;
    } else if (pass.watch.LastLine().isEmpty()) {
        // An empty last line means the watch never saw a non-blank line.
        message += CR + QStringLiteral(
                            "O servidor não restaurou nada: o arquivo de backup está incompleto "
                            "ou danificado.");
    } else {
        message += CR + QStringLiteral(
                            "A saída do servidor terminou antes do fim, em \"%1\": o "
                            "arquivo de backup está incompleto ou danificado.")
                            .arg(pass.watch.LastLine());
    }
    if (existingKept) {
        message += CR + QStringLiteral("O banco de dados existente não foi alterado.");
    }
    if (partialRemoved) {
        message += CR + QStringLiteral("O banco de dados incompleto foi removido.");
    }
    return message;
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
    // Both flags only ever go from false to true, and a blank line leaves the last non-blank one
    // in place.
    if (line.contains(QLatin1String("finishing, closing, and going home"))) {
        completed_ = true;
    }
    if (line.contains(QLatin1String("created database"))) {
        created_ = true;
    }
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) {
        lastLine_ = trimmed;
    }
}

QString CheckedRestoreScratchName(const QString& target) {
    return target + QStringLiteral(".verificacao-") +
           QString::number(QDateTime::currentMSecsSinceEpoch(), 36);
}

void RunCheckedRestore(TIBRestoreService& restore,
                       const std::function<void(const QString&)>& onLine) {
    // Declared first so that its destructor undoes the scratch swaps and the verbose switch on
    // every return or throw below.
    RestoreSettings keep(restore);
    const QStringList targets = restore.DatabaseName;
    const TRestoreOptions options = restore.Options;
    // Completion is read from the server's progress lines, whatever the caller shows.
    restore.SetVerbose(true);

    const bool replace = Has(options, TRestoreOption::Replace);
    // With several database lines the scratch pass is skipped and the targets are replaced
    // directly.
    if (replace && targets.size() == 1) {
        const QString scratch = CheckedRestoreScratchName(FileNamePart(targets.first()));
        restore.DatabaseName = QStringList{scratch};
        restore.Options =
            (options & ~Opt(TRestoreOption::Replace)) | Opt(TRestoreOption::CreateNewDB);
        const Pass proof = RunPass(restore, onLine);
        if (!proof.watch.Completed()) {
            // A scratch the server created is dropped and the error is folded into the
            // ERestoreIncomplete message; an error that created nothing passes on unchanged.
            if (proof.watch.CreatedDatabase()) {
                TryDrop(restore, scratch);
            } else if (proof.error) {
                std::rethrow_exception(proof.error);
            }
            // The target has not been touched yet, hence existingKept.
            throw ERestoreIncomplete(IncompleteMessage(proof, true, false));
        }
        // The scratch has served its purpose; one left behind would only take space.
        TryDrop(restore, scratch);
        restore.DatabaseName = targets;
        restore.Options = options;
    }

    const Pass pass = RunPass(restore, onLine);
    if (!pass.watch.Completed()) {
        if (pass.error && !pass.watch.CreatedDatabase()) {
            std::rethrow_exception(pass.error);
        }
        // TryDrop runs only when exactly one target was created; otherwise removed stays false and
        // the message says nothing of removal.
        const bool removed = pass.watch.CreatedDatabase() && targets.size() == 1 &&
                             TryDrop(restore, FileNamePart(targets.first()));
        throw ERestoreIncomplete(IncompleteMessage(pass, false, removed));
    }
}
