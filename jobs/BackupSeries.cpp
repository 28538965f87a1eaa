/*
 * Names dated backups and thins out their series. ExpandBackupName fills the {date} and {time}
 * placeholders. SameSeries groups file names by extension and by their text with the digits
 * masked. RotateSeries scans the new backup's folder for files of its series and reads each one's
 * counts file into a FolderFile. It then hands them to PlanRotation, which sorts them into kept,
 * removed, ignored and future, and deletes the files to remove, each backup before its counts
 * file.
 */
#include "BackupSeries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include "platform/SystemReason.h"

namespace {

// The extension after the last dot; a leading dot alone (a hidden file) is no extension.
QString Extension(const QString& name) {
    // Examples: "db.gbk" gives "gbk", "a.tar.gz" gives "gz", while ".hidden" (dot at 0) and "name"
    // (no dot) give an empty extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

// The name with each run of digits replaced by a slash, which no file name can hold.
QString SeriesShape(const QString& name) {
    // Static, so the pattern is compiled once. Example: "Q_2026_12_01.gbk" becomes "Q_/_/_/.gbk",
    // so every date of that name has one shape.
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    QString shape = name;
    shape.replace(digits, QStringLiteral("/"));
    return shape;
}

}  // namespace

QString ExpandBackupName(const QString& name, const QDateTime& now) {
    // Whatever stands between braces is a placeholder, so that no mistyped one ({data}, {x1},
    // {da te}, {ünï}) ends up in a file name.
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]*)\\}"));
    // Copies the text between matches unchanged and replaces each match. For "a{date}b" the match
    // runs from 1 to 7: "a" is copied, then the date, then from = 7 copies "b".
    QString result;
    qsizetype from = 0;
    auto it = placeholder.globalMatch(name);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += name.mid(from, match.capturedStart() - from);
        const QString word = match.captured(1);
        if (word == QLatin1String("date")) {
            result += now.toString(QStringLiteral("yyyy_MM_dd"));
        } else if (word == QLatin1String("time")) {
            result += now.toString(QStringLiteral("HHmmss"));
        } else {
            // Throwing on the first unknown placeholder means no partial name is ever returned.
            // Because the pattern excludes braces inside, in "{a{b}" only "{b}" is a placeholder
            // and "{a" stays as text.
            throw EBackupNameError(
                QStringLiteral("marcador desconhecido %1 no nome do arquivo de backup; os "
                               "conhecidos são {date} (yyyy_MM_dd) e {time} (HHmmss)")
                    .arg(match.captured(0)));
        }
        from = match.capturedEnd();
    }
    result += name.mid(from);
    return result;
}

bool SameSeries(const QString& a, const QString& b) {
    // The extension is compared on its own because the shape masks digits there too; "x.gbk1" and
    // "x.gbk2" share a shape but not an extension.
    return Extension(a) == Extension(b) && SeriesShape(a) == SeriesShape(b);
}

RotationPlan PlanRotation(const QString& newName, const QString& database,
                          const QList<FolderFile>& files, int keep, const QDateTime& now) {
    struct Member {
        QString name;
        QDateTime time;
    };
    QList<Member> members;
    RotationPlan plan;
    for (const FolderFile& file : files) {
        // The new backup is never a candidate here; it is added to keep unconditionally below.
        if (file.name == newName || !SameSeries(file.name, newName)) {
            continue;
        }
        QString reason;
        // The checks run in order and only the first failing one is reported, so a file missing
        // its counts is never also reported for size or database.
        if (!file.countsError.isEmpty()) {
            reason = file.countsError;
        } else if (!file.counts) {
            reason = QStringLiteral("sem arquivo de contagens");
        } else if (!file.counts->complete) {
            reason = QStringLiteral("seu arquivo de contagens não tem a marca de completo");
        } else if (file.counts->backupName != file.name) {
            reason =
                QStringLiteral("seu arquivo de contagens é de %1").arg(file.counts->backupName);
        } else if (file.counts->database != database) {
            reason =
                QStringLiteral("backup de outro banco de dados, %1").arg(file.counts->database);
        } else if (file.counts->size != file.size) {
            reason = QStringLiteral("%1 bytes, não os %2 que o backup gravou")
                         .arg(file.size)
                         .arg(file.counts->size);
        }
        if (!reason.isEmpty()) {
            plan.ignored << file.name + QStringLiteral(": ") + reason;
        } else if (file.counts->time > now) {
            plan.future << file.name +
                               QStringLiteral(
                                   ": feito em %1 segundo seu arquivo de contagens, depois de "
                                   "agora (%2); um relógio adiantado? Mantido, fora da contagem.")
                                   .arg(file.counts->time.toUTC().toString(Qt::ISODate),
                                        now.toUTC().toString(Qt::ISODate));
        } else {
            members.append({file.name, file.counts->time});
        }
    }
    // Newest first; equal times fall back to the name, descending, so the order does not depend on
    // the order the files were listed in.
    std::sort(members.begin(), members.end(), [](const Member& x, const Member& y) {
        return x.time != y.time ? x.time > y.time : x.name > y.name;
    });
    // The new backup is always kept, whatever times older files claim.
    plan.keep << newName;
    for (const Member& member : members) {
        (plan.keep.size() < std::max(keep, 1) ? plan.keep : plan.remove) << member.name;
    }
    return plan;
}

RotationResult RotateSeries(const QString& newBackupPath, const QString& database, int keep,
                            const QDateTime& now) {
    const QFileInfo newFile(newBackupPath);
    const QDir folder = newFile.absoluteDir();
    QList<FolderFile> files;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == newFile.fileName() ||
            !SameSeries(entry.fileName(), newFile.fileName())) {
            continue;
        }
        FolderFile file{entry.fileName(), entry.size(), std::nullopt, {}};
        try {
            // Only EBackupCountsError is turned into a reason; any other exception leaves
            // RotateSeries.
            file.counts = ReadBackupCounts(CountsFileFor(entry.absoluteFilePath()));
        } catch (const EBackupCountsError& e) {
            file.countsError = e.Message();
        }
        files << file;
    }
    RotationResult result;
    result.plan = PlanRotation(newFile.fileName(), database, files, keep, now);
    for (const QString& name : std::as_const(result.plan.remove)) {
        const QString path = folder.filePath(name);
        QFile backup(path);
        // When the backup cannot be deleted its counts file is left too, so a surviving backup
        // keeps the file that proves it complete.
        if (!backup.remove()) {
            result.failures << QStringLiteral("%1: não pôde ser removido: %2")
                                   .arg(path, FileErrorReason(backup));
            continue;
        }
        result.removed << name;
        // The counts file is removed only after its backup is gone.
        QFile counts(CountsFileFor(path));
        if (!counts.remove()) {
            result.failures << QStringLiteral("%1: não pôde ser removido: %2")
                                   .arg(counts.fileName(), FileErrorReason(counts));
        }
    }
    return result;
}
