#include "CheckJob.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

#include "BackupCounts.h"
#include "BackupFileStreams.h"
#include "BackupSeries.h"
#include "platform/Clock.h"

namespace {

struct Newest {
    QString path;
    qint64 fileSize = 0;
    BackupCounts counts;
};

QString TimeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

// Why the file is not one of the series' complete backups; empty when it is.
QString NotComplete(const QString& name, const std::optional<BackupCounts>& counts) {
    if (!counts) {
        return QStringLiteral("sem arquivo de contagens");
    }
    if (!counts->complete) {
        return QStringLiteral("seu arquivo de contagens não tem a marca de completo");
    }
    if (counts->backupName != name) {
        return QStringLiteral("seu arquivo de contagens é de %1").arg(counts->backupName);
    }
    return {};
}

// Whether the file still is what its counts file recorded; empty when it is, else why not.
QString Damage(const Newest& newest, bool& sha256Checked) {
    const BackupCounts& counts = newest.counts;
    // The size first: it costs no read, and a cut or grown file needs no other proof.
    if (newest.fileSize != counts.size) {
        return QStringLiteral("tem %1 bytes, não os %2 que o backup gravou")
            .arg(newest.fileSize)
            .arg(counts.size);
    }
    BackupFileFacts facts;
    try {
        facts = InspectBackupFile(newest.path);
    } catch (const Exception& e) {
        return e.Message();
    }
    if (facts.fileBytes != counts.size) {
        return QStringLiteral("tem %1 bytes ao ser lido, não os %2 que o backup gravou")
            .arg(facts.fileBytes)
            .arg(counts.size);
    }
    if (counts.sha256.isEmpty()) {
        return {};
    }
    sha256Checked = true;
    if (QString::fromLatin1(facts.fileSha256) != counts.sha256) {
        return QStringLiteral(
                   "o SHA-256 do arquivo (%1) não é o que o backup gravou (%2): o arquivo mudou "
                   "depois do backup")
            .arg(QString::fromLatin1(facts.fileSha256), counts.sha256);
    }
    return {};
}

// The series' newest complete backup in `folder`, by the times its counts files record; what is
// left out goes to the result's notes, or to `problems` where it may hide the newest.
std::optional<Newest> FindNewest(const QDir& folder, const QString& seriesName,
                                 const QDateTime& now, CheckResult& result, QStringList& problems) {
    std::optional<Newest> newest;
    // Links are never followed: what the series holds is the folder's own files.
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (!SameSeries(name, seriesName)) {
            continue;
        }
        std::optional<BackupCounts> counts;
        try {
            counts = ReadBackupCounts(CountsFileFor(entry.absoluteFilePath()));
        } catch (const EBackupCountsError& e) {
            // It may be the newest: nothing can be said of the series until it is fixed.
            problems << QStringLiteral("arquivo de contagens ilegível, %1").arg(e.Message());
            continue;
        }
        if (const QString why = NotComplete(name, counts); !why.isEmpty()) {
            result.notes << name + QStringLiteral(": ") + why;
            continue;
        }
        if (counts->time > now) {
            result.futureNotes << name + QStringLiteral(
                                             ": feito em %1 segundo seu arquivo de contagens, "
                                             "depois de agora (%2); um relógio adiantado? Fora "
                                             "da verificação.")
                                             .arg(TimeText(counts->time), TimeText(now));
            continue;
        }
        if (!newest || counts->time > newest->counts.time ||
            (counts->time == newest->counts.time && name > QFileInfo(newest->path).fileName())) {
            newest = Newest{entry.absoluteFilePath(), entry.size(), *counts};
        }
    }
    return newest;
}

}  // namespace

CheckResult CheckJob::Run(const QString& backupFile, double maxAgeHours) const {
    const QDateTime now = clock_.Now();
    CheckResult result;
    result.maxAgeHours = maxAgeHours;
    result.series = ExpandBackupName(backupFile, now);
    const QFileInfo named(result.series);
    const QDir folder = named.absoluteDir();
    if (!folder.exists()) {
        result.reason = QStringLiteral("a pasta %1 não existe").arg(folder.path());
        return result;
    }

    QStringList problems;
    const std::optional<Newest> newest =
        FindNewest(folder, named.fileName(), now, result, problems);
    if (!newest) {
        problems.prepend(QStringLiteral("nenhum backup completo da série %1 em %2")
                             .arg(named.fileName(), folder.path()));
        result.reason = problems.join(QStringLiteral("; "));
        return result;
    }
    result.file = newest->path;
    result.time = newest->counts.time.toUTC();
    result.ageHours = static_cast<double>(result.time.msecsTo(now)) / 3600000.0;
    result.proven = newest->counts.proven.isValid();
    result.provenTime = newest->counts.proven.toUTC();
    result.size = newest->counts.size;
    const QString damage = Damage(*newest, result.sha256Checked);
    result.intact = damage.isEmpty();
    if (!result.intact) {
        problems.prepend(damage);
    }
    if (result.ageHours >= maxAgeHours) {
        problems << QStringLiteral("feito há %1 h, mais que o máximo de %2 h")
                        .arg(QString::number(result.ageHours, 'f', 1),
                             QString::number(maxAgeHours, 'g', 6));
    }
    result.reason = problems.join(QStringLiteral("; "));
    result.ok = problems.isEmpty();
    return result;
}
