// check: the check job over a series of backups on this computer, its result as one line or one
// JSON object. Nothing here reaches the server: a monitor runs it without credentials.
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cmath>

#include "app/SvcActions.h"
#include "app/SvcOutput.h"
#include "jobs/BackupSeries.h"
#include "jobs/CheckJob.h"

namespace {

// A nightly backup, with two hours to spare for a slow night.
constexpr double DefaultMaxAgeHours = 26;

double MaxAgeHours(const ActionArgs& a) {
    const auto text = a.Value("--max-age");
    if (!text) {
        return DefaultMaxAgeHours;
    }
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,6}(\\.[0-9]{1,3})?$"));
    const double hours = text->toDouble();
    if (!number.match(*text).hasMatch() || hours <= 0) {
        throw UsageError(
            QStringLiteral("--max-age takes a number of hours greater than 0, not '%1'")
                .arg(*text));
    }
    return hours;
}

// Whether `stream` is the journal's (systemd names it in JOURNAL_STREAM as device:inode): a line
// there may begin with its priority, so that a failure reads as an error in the journal.
bool GoesToJournal(FILE* stream) {
    const QByteArray journal = qgetenv("JOURNAL_STREAM");
    struct stat info {};
    if (journal.isEmpty() || fstat(fileno(stream), &info) != 0) {
        return false;
    }
    return journal == QByteArray::number(static_cast<quint64>(info.st_dev)) + ':' +
                          QByteArray::number(static_cast<quint64>(info.st_ino));
}

// The syslog priorities of sd-daemon(3)'s line prefixes.
void PrintAt(FILE* stream, const char* priority, const QString& text) {
    Print(stream, GoesToJournal(stream) ? QLatin1String(priority) + text : text);
}

QString Line(const CheckResult& r) {
    const QString head = QStringLiteral("quorvex-svc check: ");
    if (r.file.isEmpty()) {
        return head + r.reason;
    }
    QString line =
        head + QStringLiteral("%1, %2 h, %3, %4")
                   .arg(QFileInfo(r.file).fileName(), QString::number(r.ageHours, 'f', 1),
                        r.proven ? QStringLiteral("provado") : QStringLiteral("não provado"),
                        r.intact ? QStringLiteral("íntegro") : QStringLiteral("NÃO íntegro"));
    if (!r.ok) {
        line += QStringLiteral("; FALHOU: ") + r.reason;
    }
    return line;
}

QJsonValue TimeOrNull(const QDateTime& time) {
    return time.isValid() ? QJsonValue(time.toUTC().toString(Qt::ISODate)) : QJsonValue();
}

QByteArray Json(const CheckResult& r) {
    const bool found = !r.file.isEmpty();
    QJsonObject o;
    o[QLatin1String("series")] = r.series;
    o[QLatin1String("file")] = found ? QJsonValue(r.file) : QJsonValue();
    o[QLatin1String("time")] = TimeOrNull(r.time);
    // To the hundredth of an hour (36 s): enough for any alarm.
    o[QLatin1String("age_hours")] =
        found ? QJsonValue(std::round(r.ageHours * 100) / 100) : QJsonValue();
    o[QLatin1String("max_age_hours")] = r.maxAgeHours;
    o[QLatin1String("proven")] = r.proven;
    o[QLatin1String("proven_time")] = TimeOrNull(r.provenTime);
    o[QLatin1String("intact")] = r.intact;
    o[QLatin1String("size")] = found ? QJsonValue(r.size) : QJsonValue();
    o[QLatin1String("sha256_checked")] = r.sha256Checked;
    o[QLatin1String("ok")] = r.ok;
    o[QLatin1String("reason")] = r.ok ? QJsonValue() : QJsonValue(r.reason);
    o[QLatin1String("notes")] = QJsonArray::fromStringList(r.futureNotes + r.notes);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace

int CheckAction(const SvcContext& c, const QStringList& args, int start) {
    const ActionArgs a =
        ParseAction(args, start, {QStringLiteral("--json")}, {QStringLiteral("--max-age")});
    ExpectPositionals(a, 1, "check BACKUP_FILE");
    const double maxAge = MaxAgeHours(a);
    CheckResult result;
    try {
        result = CheckJob(c.clock).Run(a.positionals[0], maxAge);
    } catch (const EBackupNameError& e) {
        throw UsageError(e.Message());
    }
    if (a.Has("--json")) {
        Print(c.out, QString::fromUtf8(Json(result)));
        return result.ok ? 0 : 1;
    }
    for (const QString& note : std::as_const(result.futureNotes)) {
        PrintAt(c.err, "<4>", note);
    }
    if (c.settings.verbose) {
        for (const QString& note : std::as_const(result.notes)) {
            Print(c.err, note);
        }
    }
    if (result.ok) {
        Print(c.out, Line(result));
        return 0;
    }
    PrintAt(c.err, "<3>", Line(result));
    return 1;
}
