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

namespace {

QString User(const TIBRestoreService& restore) {
    return restore.Params().Value(QStringLiteral("user_name"));
}

QString Password(const TIBRestoreService& restore) {
    return restore.Params().Value(QStringLiteral("password"));
}

// The server's lines of the trial restore, followed as they come.
struct RestoreFollow {
    TableProgressReader reader;
    RestoreWatch watch;
};

// Restores the backup into the scratch; false (with the reasons in `result`) when the restore
// failed.
bool RestoreScratch(TIBRestoreService& restore, const QString& backupFile, RunDatabase& own,
                    RestoreFollow& follow, const std::function<void(const QString&)>& onLine,
                    ProofResult& result) {
    restore.BackupFile = QStringList{backupFile};
    restore.DatabaseName = QStringList{result.scratch};
    // A new database with the backup's own page size: what a restore of it would give.
    restore.Options = Opt(TRestoreOption::CreateNewDB);
    restore.PageSize = 0;
    bool restored = false;
    try {
        result.notice = RunCheckedRestore(restore, [&](const QString& line) {
            follow.reader.Feed(line);
            follow.watch.Feed(line);
            own.Follow(follow.watch);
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
    result.reported = follow.reader.Tables();
    return restored;
}

// The indexes inactive in the scratch that were active in the database backed up.
QStringList NewlyInactive(TIBRestoreService& restore, const QString& location,
                          const BackupCounts& expected) {
    QStringList newlyInactive;
    for (const QString& index :
         ReadDatabaseState(restore.Client(), location, User(restore), Password(restore))
             .inactiveIndexes) {
        if (!expected.inactiveIndexes.contains(index)) {
            newlyInactive << index;
        }
    }
    return newlyInactive;
}

// Counts the restored scratch's records and holds them, and its indexes, to what was expected.
void CheckScratch(TIBRestoreService& restore, const QString& location,
                  const std::optional<BackupCounts>& expected, const TableProgressReader& reader,
                  ProofResult& result) {
    try {
        result.restored =
            CountTableRecords(restore.Client(), location, User(restore), Password(restore));
        result.counted = true;
        // Without the backup's own counts the restore's reports stand in for them, when its lines
        // carried them (a server without its message file words none).
        const bool tablesExpected = expected && !expected->countsUnknown;
        if (tablesExpected || reader.CountsKnown()) {
            const TableCounts& wanted = tablesExpected ? expected->tables : result.reported;
            for (const QString& difference : CountDifferences(wanted, result.restored)) {
                result.failures << QStringLiteral("Registros: %1.").arg(difference);
            }
        }
        if (!expected) {
            return;
        }
        if (const QStringList inactive = NewlyInactive(restore, location, *expected);
            !inactive.isEmpty()) {
            result.failures << QStringLiteral(
                                   "Índices inativos no banco de dados de prova que estavam "
                                   "ativos no banco de origem: %1.")
                                   .arg(inactive.join(QStringLiteral(", ")));
        }
    } catch (const Exception& e) {
        result.failures
            << QStringLiteral("O banco de dados de prova não pôde ser lido: %1").arg(e.Message());
    }
}

// A failed restore has dealt with the scratch itself (removed it, or named what it left), except
// one the server restored to its end: that one is kept for a user's new database, but a scratch
// only ever goes. Nothing the server did not say it created is touched.
void DropScratch(TIBRestoreService& restore, const RunDatabase& own, const RestoreWatch& watch,
                 bool restored, ProofResult& result) {
    if (!own.Created() || !(restored || watch.Completed())) {
        return;
    }
    const Removal removal = DropRunDatabase(restore.Client(), own, User(restore), Password(restore),
                                            DropPatience(restore.Client()));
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

}  // namespace

ProofResult ProveBackup(TIBRestoreService& restore, const QString& backupFile,
                        const QString& scratch, const std::optional<BackupCounts>& expected,
                        const std::function<void(const QString&)>& onLine) {
    ProofResult result;
    result.scratch = scratch;
    const QString location = Location(restore, result.scratch);
    RunDatabase own(result.scratch, location, true);
    if (NameTakenOnThisComputer(location)) {
        result.failures << QStringLiteral(
                               "Já existe um arquivo com o nome do banco de dados de prova, %1: "
                               "ele não foi tocado, e a prova não foi feita.")
                               .arg(result.scratch);
        return result;
    }
    RestoreFollow follow;
    const bool restored = RestoreScratch(restore, backupFile, own, follow, onLine, result);
    if (restored) {
        CheckScratch(restore, location, expected, follow.reader, result);
    }
    DropScratch(restore, own, follow.watch, restored, result);
    result.proven = restored && result.counted && result.failures.isEmpty();
    return result;
}
