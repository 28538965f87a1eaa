#include "BackupProof.h"

#include <algorithm>

#include "DatabaseState.h"
#include "SafeRestore.h"
#include "services/ClientNames.h"
#include "services/IB.h"

namespace {

const QChar CR(13);

// The part of a path up to and including its last separator; the server may be a Windows machine.
QString FolderOf(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? QString() : path.left(cut + 1);
}

QString FileNameOf(const QString& path) {
    return path.mid(FolderOf(path).size());
}

QString Location(const TIBRestoreService& restore, const QString& path) {
    if (restore.Protocol() == TProtocol::Local) {
        return ClientDatabaseLocation(path);
    }
    return ClientDatabaseLocation(restore.ServerName() + QLatin1Char(':') + path);
}

// Messages separate their lines with carriage returns; a result keeps one reason a line.
QStringList Lines(const QString& message) {
    QString text = message;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(CR, QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

QString DatabaseFolder(const QString& database) {
    return FolderOf(database);
}

QString ProofScratchName(const QString& backupFile, const QString& folder) {
    QString where = folder.isEmpty() ? FolderOf(backupFile) : folder;
    if (!where.isEmpty() && !where.endsWith(QLatin1Char('/')) &&
        !where.endsWith(QLatin1Char('\\'))) {
        // A folder of a Windows server is written with backslashes.
        where += where.contains(QLatin1Char('\\')) && !where.contains(QLatin1Char('/'))
                     ? QLatin1Char('\\')
                     : QLatin1Char('/');
    }
    return ScratchDatabaseName(where + FileNameOf(backupFile));
}

ProofResult ProveBackup(TIBRestoreService& restore, const QString& backupFile,
                        const QString& scratch, const std::optional<BackupCounts>& expected,
                        const std::function<void(const QString&)>& onLine) {
    ProofResult result;
    result.scratch = scratch;
    const QString user = restore.Params().Value(QStringLiteral("user_name"));
    const QString password = restore.Params().Value(QStringLiteral("password"));
    const QString location = Location(restore, result.scratch);
    RunDatabase own(result.scratch, location, true);
    if (NameTakenOnThisComputer(location)) {
        result.failures << QStringLiteral(
                               "Já existe um arquivo com o nome do banco de dados de prova, %1: "
                               "ele não foi tocado, e a prova não foi feita.")
                               .arg(result.scratch);
        return result;
    }

    restore.BackupFile = QStringList{backupFile};
    restore.DatabaseName = QStringList{result.scratch};
    // A new database with the backup's own page size: what a restore of it would give.
    restore.Options = Opt(TRestoreOption::CreateNewDB);
    restore.PageSize = 0;
    TableProgressReader reader;
    RestoreWatch watch;
    bool restored = false;
    try {
        result.notice = RunCheckedRestore(restore, [&](const QString& line) {
            reader.Feed(line);
            watch.Feed(line);
            own.Follow(watch);
            if (onLine) {
                onLine(line);
            }
        });
        restored = true;
    } catch (const Exception& e) {
        result.failures << Lines(e.Message());
    }
    if (restore.Active()) {
        try {
            restore.SetActive(false);
        } catch (const Exception&) {
            // The service attachment is of no further use either way.
        }
    }
    result.reported = reader.Tables();

    if (restored) {
        try {
            result.restored = CountTableRecords(restore.Client(), location, user, password);
            result.counted = true;
            // Without the backup's own counts (none kept, or a streamed backup that told none)
            // the restore's reports stand in for them, when its lines carried them (a server
            // without its message file words none).
            const bool tablesKnown = expected && expected->countsKnown;
            if (tablesKnown || reader.CountsKnown()) {
                const TableCounts& wanted = tablesKnown ? expected->tables : result.reported;
                for (const QString& difference : CountDifferences(wanted, result.restored)) {
                    result.failures << QStringLiteral("Registros: %1.").arg(difference);
                }
            }
            if (expected) {
                QStringList newlyInactive;
                for (const QString& index :
                     ReadDatabaseState(restore.Client(), location, user, password)
                         .inactiveIndexes) {
                    if (!expected->inactiveIndexes.contains(index)) {
                        newlyInactive << index;
                    }
                }
                if (!newlyInactive.isEmpty()) {
                    result.failures << QStringLiteral(
                                           "Índices inativos no banco de dados de prova que "
                                           "estavam ativos no banco de origem: %1.")
                                           .arg(newlyInactive.join(QStringLiteral(", ")));
                }
            }
        } catch (const Exception& e) {
            result.failures << QStringLiteral("O banco de dados de prova não pôde ser lido: %1")
                                   .arg(e.Message());
        }
    }

    // A failed restore has dealt with the scratch itself (removed it, or named what it left),
    // except one the server restored to its end: that one is kept for a user's new database,
    // but a scratch only ever goes. Nothing the server did not say it created is touched.
    if (own.Created() && (restored || watch.Completed())) {
        const Removal removal =
            DropRunDatabase(restore.Client(), own, user, password, DropPatience(restore.Client()));
        result.scratchDropped = removal.outcome == Removal::Removed;
        if (removal.outcome == Removal::Failed || removal.outcome == Removal::NotOurs) {
            result.scratchLeft = removal.reason;
            if (!restored) {
                result.failures << QStringLiteral(
                                       "O banco de dados de prova %1 não pôde ser removido (%2): "
                                       "remova-o.")
                                       .arg(result.scratch, removal.reason);
            }
        } else if (!restored && result.scratchDropped) {
            result.failures
                << QStringLiteral("O banco de dados de prova %1 foi removido.").arg(result.scratch);
        }
    }
    result.proven = restored && result.counted && result.failures.isEmpty();
    return result;
}
