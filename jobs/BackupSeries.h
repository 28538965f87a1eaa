#pragma once
// Dated backup names and the series they form: a nightly job names each backup after its date
// and keeps only the newest few of the series, never a file that is not a complete backup of ours.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "BackupCounts.h"
#include "services/IB.h"

// A backup file name with a placeholder this program does not know.
class EBackupNameError : public Exception {
public:
    using Exception::Exception;
};

// Expands {date} (yyyy_MM_dd, as in the window's proposed names) and {time} (HHmmss) with the
// given local time; neither needs a "%", which a crontab line would take for a new line. Anything
// else between braces ("{data}", "{x1}", "{da te}", "{}") raises EBackupNameError, so a mistyped
// placeholder never ends up in a file name; a brace without its pair is text.
QString ExpandBackupName(const QString& name, const QDateTime& now);

// Whether two file names (without their folders) are of one series: the same extension, and
// otherwise the same text wherever neither has digits (Quorvex_2026_12_01.gbk and
// Quorvex_2026_12_02.gbk are; Quorvex_2026_12_01.gbk and Other_2026_12_01.gbk are not).
bool SameSeries(const QString& a, const QString& b);

// A file found in the new backup's folder.
struct FolderFile {
    QString name;                        // without the folder
    qint64 size = 0;                     // bytes
    std::optional<BackupCounts> counts;  // its record-count file, when there is a readable one
    QString countsError;                 // why its record-count file could not be read
};

struct RotationPlan {
    QStringList keep;     // the kept backups of the series, newest first; the new one first of all
    QStringList remove;   // older complete backups of the series, to go with their counts files
    QStringList ignored;  // "name: reason" for files of the series that are not complete backups
    QStringList future;   // "name: reason" for backups dated later than now: kept, not counted
};

// Which backups to delete after the new backup `newName` of `database` completed, so that `keep`
// backups of its series remain, the new one among them. Only a file whose record-count file says
// it is a complete backup of that database, under that name, of that very size, is one of the
// series' backups; any other file is neither counted nor deleted. Newest by the time recorded.
// A backup recorded later than `now` (made while a clock ran ahead) is kept and never counts
// among the newest: else every later run would keep it and delete the real ones.
RotationPlan PlanRotation(const QString& newName, const QString& database,
                          const QList<FolderFile>& files, int keep, const QDateTime& now);

struct RotationResult {
    RotationPlan plan;
    QStringList removed;   // backup files deleted, without their folder
    QStringList failures;  // what could not be deleted, and why
};

// Applies the plan to the new backup's folder: each backup to remove is deleted, then its
// record-count file. Symbolic links are never followed or deleted, and only regular files are
// read or deleted.
RotationResult RotateSeries(const QString& newBackupPath, const QString& database, int keep,
                            const QDateTime& now);
