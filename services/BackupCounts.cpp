/*
 * Writes and reads the small text file of record counts kept beside a backup, compares table
 * counts, and follows a backup tool's output table by table. FormatBackupCounts and
 * ParseBackupCounts are inverses: one item per line, a key, a space, then the value, with names
 * escaped so no name can break a line. Every failure throws EBackupCountsError. ReadBackupCounts
 * and WriteBackupCounts add the path and whole-file checks around them. TableProgressReader keeps
 * the current table, the per-table counts and a running total between calls to Feed.
 */
#include "BackupCounts.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

namespace {

const QString Header = QStringLiteral("quorvex-backup-counts");
constexpr int FormatVersion = 1;

// Line feed, carriage return and tab become two-character sequences, and the backslash is doubled,
// so that Unescape can reverse every sequence. Spaces stay as they are, since the parser takes a
// name as the whole rest of its line.
QString Escape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '\\':
                out += QLatin1String("\\\\");
                break;
            case '\n':
                out += QLatin1String("\\n");
                break;
            case '\r':
                out += QLatin1String("\\r");
                break;
            case '\t':
                out += QLatin1String("\\t");
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Always UTC and to the second, the one form Parser::Time accepts back.
QString TimeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

// Holds only the 1-based line number, so every failure it raises names the line where the file
// went wrong.
class Parser {
public:
    explicit Parser(int lineNumber) : lineNumber_(lineNumber) {}

    [[noreturn]] void Fail(const QString& what) const {
        throw EBackupCountsError(QStringLiteral("line %1: %2").arg(lineNumber_).arg(what));
    }

    // Reverses Escape: the file's a\tb gives a, a tab and b. A backslash at the very end, or one
    // before anything but n, r, t or a second backslash, makes the line fail.
    QString Unescape(const QString& text) const {
        QString out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != QLatin1Char('\\')) {
                out += text[i];
                continue;
            }
            if (++i >= text.size()) {
                Fail(QStringLiteral("a name ends in a lone backslash"));
            }
            switch (text[i].unicode()) {
                case '\\':
                    out += QLatin1Char('\\');
                    break;
                case 'n':
                    out += QLatin1Char('\n');
                    break;
                case 'r':
                    out += QLatin1Char('\r');
                    break;
                case 't':
                    out += QLatin1Char('\t');
                    break;
                default:
                    Fail(QStringLiteral("unknown escape \\%1").arg(text[i]));
            }
        }
        return out;
    }

    // Accepts one to eighteen digits and nothing else: no sign, no blanks and no empty text.
    // Eighteen nines still fit a qint64, so toLongLong cannot overflow here.
    qint64 Count(const QString& text, const QString& what) const {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
        if (!digits.match(text).hasMatch()) {
            Fail(QStringLiteral("%1 is not a number of 0 or more: '%2'").arg(what, text));
        }
        return text.toLongLong();
    }

    // Parsing and then reformatting must give back the same text. 2026-12-01T03:00:07+01:00 is a
    // valid time, but it is written back as 2026-12-01T02:00:07Z, so it is refused.
    QDateTime Time(const QString& text) const {
        const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
        // Only the exact form this program writes: a UTC time to the second.
        if (!time.isValid() || TimeText(time) != text) {
            Fail(QStringLiteral("not a UTC time such as 2026-12-01T02:00:07Z: '%1'").arg(text));
        }
        return time;
    }

private:
    int lineNumber_;
};

}  // namespace

QString CountsFileFor(const QString& backupFile) {
    return backupFile + QStringLiteral(".counts");
}

// Items come in the order the parser expects, with complete last, since only proven may follow it.
// A negative size is left out, and proven is written only together with complete.
QByteArray FormatBackupCounts(const BackupCounts& counts) {
    QString text = Header + QLatin1Char(' ') + QString::number(FormatVersion) + QLatin1Char('\n');
    text += QStringLiteral("backup ") + Escape(counts.backupName) + QLatin1Char('\n');
    text += QStringLiteral("database ") + Escape(counts.database) + QLatin1Char('\n');
    text += QStringLiteral("time ") + TimeText(counts.time) + QLatin1Char('\n');
    if (counts.size >= 0) {
        text += QStringLiteral("size ") + QString::number(counts.size) + QLatin1Char('\n');
    }
    for (const auto& [table, records] : counts.tables) {
        text += QStringLiteral("table %1 %2\n").arg(records).arg(Escape(table));
    }
    for (const QString& index : counts.inactiveIndexes) {
        text += QStringLiteral("index-inactive ") + Escape(index) + QLatin1Char('\n');
    }
    if (counts.complete) {
        text += QStringLiteral("complete\n");
        if (counts.proven.isValid()) {
            text += QStringLiteral("proven ") + TimeText(counts.proven) + QLatin1Char('\n');
        }
    }
    return text.toUtf8();
}

BackupCounts ParseBackupCounts(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw EBackupCountsError(QStringLiteral("not UTF-8 text"));
    }
    if (text.isEmpty()) {
        throw EBackupCountsError(QStringLiteral("the file is empty"));
    }
    if (!text.endsWith(QLatin1Char('\n'))) {
        // A file cut short loses its last line feed; its last line may be cut too.
        throw EBackupCountsError(QStringLiteral("the file ends in the middle of a line"));
    }
    // The final line feed is dropped before the split, so a well-formed file yields no empty last
    // line. An empty line anywhere else has an empty key and fails as an unknown item.
    const QStringList lines = text.left(text.size() - 1).split(QLatin1Char('\n'));

    BackupCounts counts;
    bool haveBackup = false;
    bool haveDatabase = false;
    bool haveTime = false;
    bool haveSize = false;
    for (int i = 0; i < lines.size(); ++i) {
        const Parser p(i + 1);
        const QString& line = lines[i];
        if (line.contains(QLatin1Char('\r'))) {
            p.Fail(QStringLiteral("carriage return in the line"));
        }
        // The key ends at the first space and the value is all the rest, spaces included. A line
        // with no space gets a null value.
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        const QString key = space < 0 ? line : line.left(space);
        const QString value = space < 0 ? QString() : line.mid(space + 1);
        if (i == 0) {
            if (key != Header) {
                p.Fail(QStringLiteral("not a record-count file of ours"));
            }
            if (value != QString::number(FormatVersion)) {
                p.Fail(QStringLiteral("format version '%1' is not one this program reads (%2)")
                           .arg(value)
                           .arg(FormatVersion));
            }
            continue;
        }
        if (counts.complete && key != QLatin1String("proven")) {
            p.Fail(QStringLiteral("'%1' after the complete mark").arg(key));
        }
        // Rejects a second backup, database, time or size line. Table lines have their own
        // duplicate check, and index lines have none.
        auto once = [&](bool& seen) {
            if (seen) {
                p.Fail(QStringLiteral("'%1' given twice").arg(key));
            }
            seen = true;
        };
        if (key == QLatin1String("backup")) {
            once(haveBackup);
            counts.backupName = p.Unescape(value);
            if (counts.backupName.isEmpty()) {
                p.Fail(QStringLiteral("no backup file name"));
            }
        } else if (key == QLatin1String("database")) {
            once(haveDatabase);
            counts.database = p.Unescape(value);
        } else if (key == QLatin1String("time")) {
            once(haveTime);
            counts.time = p.Time(value);
        } else if (key == QLatin1String("size")) {
            once(haveSize);
            counts.size = p.Count(value, QStringLiteral("the size"));
        } else if (key == QLatin1String("table")) {
            // The count ends at the first space of the value and the name is all after it: "table
            // 12 Order lines" gives 12 records for "Order lines".
            const qsizetype gap = value.indexOf(QLatin1Char(' '));
            if (gap < 0) {
                p.Fail(QStringLiteral("a table line needs a record count and a name"));
            }
            const qint64 records = p.Count(value.left(gap), QStringLiteral("the record count"));
            const QString table = p.Unescape(value.mid(gap + 1));
            if (table.isEmpty()) {
                p.Fail(QStringLiteral("a table without a name"));
            }
            for (const auto& known : std::as_const(counts.tables)) {
                if (known.first == table) {
                    p.Fail(QStringLiteral("table '%1' given twice").arg(table));
                }
            }
            counts.tables.append({table, records});
        } else if (key == QLatin1String("index-inactive")) {
            const QString index = p.Unescape(value);
            if (index.isEmpty()) {
                p.Fail(QStringLiteral("an index without a name"));
            }
            counts.inactiveIndexes << index;
        } else if (key == QLatin1String("complete")) {
            // Only the bare word is accepted; "complete " with an empty value still has a space
            // and fails.
            if (space >= 0) {
                p.Fail(QStringLiteral("the complete mark takes no value"));
            }
            counts.complete = true;
        } else if (key == QLatin1String("proven")) {
            if (!counts.complete) {
                p.Fail(QStringLiteral("'proven' before the complete mark"));
            }
            if (counts.proven.isValid()) {
                p.Fail(QStringLiteral("'proven' given twice"));
            }
            counts.proven = p.Time(value);
        } else {
            p.Fail(QStringLiteral("unknown item '%1'").arg(key));
        }
    }
    // Size, tables, indexes and the complete mark may all be absent; these three may not.
    if (!haveBackup || !haveDatabase || !haveTime) {
        throw EBackupCountsError(
            QStringLiteral("the backup file name, the database or the time is missing"));
    }
    return counts;
}

// A missing file is no error and gives no value. A file that exists but cannot be opened, is
// larger than Limit (16 MiB) or fails to parse throws, with the path in front of the message.
std::optional<BackupCounts> ReadBackupCounts(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw EBackupCountsError(
            QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString()));
    }
    // Ours are a few kilobytes; anything far larger is not one of ours.
    constexpr qint64 Limit = 16 * 1024 * 1024;
    if (file.size() > Limit) {
        throw EBackupCountsError(QStringLiteral("%1: too large for a record-count file").arg(path));
    }
    const QByteArray bytes = file.readAll();
    try {
        return ParseBackupCounts(bytes);
    } catch (const EBackupCountsError& e) {
        throw EBackupCountsError(path + QStringLiteral(": ") + e.Message());
    }
}

// QSaveFile puts the new content in place only on commit, so an existing counts file is left as it
// was when the open, a short write or the commit fails. Each check runs only after the one before
// it succeeds.
void WriteBackupCounts(const QString& path, const BackupCounts& counts) {
    QSaveFile file(path);
    const QByteArray bytes = FormatBackupCounts(counts);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw EBackupCountsError(
            QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString()));
    }
}

// Expected A 5 and B 0, found A 4, C 0 and D 3: the result is "A: 5 records expected, 4 found" and
// "D: 3 records found, none expected". B and C are passed over as empty. Expected tables are
// reported first, in order, then the unexpected ones.
QStringList CountDifferences(const TableCounts& expected, const TableCounts& found) {
    QStringList differences;
    QHash<QString, qint64> foundByName;
    for (const auto& [table, records] : found) {
        foundByName.insert(table, records);
    }
    QSet<QString> expectedNames;
    for (const auto& [table, records] : expected) {
        expectedNames.insert(table);
        const auto it = foundByName.constFind(table);
        if (it == foundByName.constEnd()) {
            // A temporary table is written with no records, and a count of stored tables has
            // none to show: no record is missing.
            if (records == 0) {
                continue;
            }
            differences << QStringLiteral("%1: %2 records expected, the table is missing")
                               .arg(table)
                               .arg(records);
        } else if (*it != records) {
            differences << QStringLiteral("%1: %2 records expected, %3 found")
                               .arg(table)
                               .arg(records)
                               .arg(*it);
        }
    }
    for (const auto& [table, records] : found) {
        // An unexpected empty table is no lost data (a view or a temporary table may be listed).
        if (!expectedNames.contains(table) && records > 0) {
            differences
                << QStringLiteral("%1: %2 records found, none expected").arg(table).arg(records);
        }
    }
    return differences;
}

// Trims the line and drops one leading "gbak:" along with the blanks after it, so "gbak:  writing
// data for table T" becomes "writing data for table T".
QString ServerLineText(const QString& line) {
    QString text = line.trimmed();
    if (text.startsWith(QLatin1String("gbak:"))) {
        text = text.mid(5).trimmed();
    }
    return text;
}

// A table's start line makes that table current, appends it with 0 records and becomes the last
// step. A count line moves the current table's figure and the total. Any other non-empty line ends
// the current table and becomes the last step, and empty lines change nothing.
void TableProgressReader::Feed(const QString& line) {
    static const QRegularExpression count(QStringLiteral("^([0-9]+) records (written|restored)$"));
    static const QLatin1String starts[] = {QLatin1String("writing data for table "),
                                           QLatin1String("restoring data for table ")};
    const QString text = ServerLineText(line);
    if (text.isEmpty()) {
        return;
    }
    for (const QLatin1String& start : starts) {
        if (text.startsWith(start)) {
            current_ = text.mid(start.size());
            tables_.append({current_, 0});
            lastStep_ = text;
            return;
        }
    }
    const QRegularExpressionMatch match = count.match(text);
    if (match.hasMatch()) {
        // Large tables report every 10000 records and then their total, so the last one counts.
        // A count outside a table's data belongs to none.
        if (!current_.isEmpty()) {
            const qint64 records = match.captured(1).toLongLong();
            // Adds only the growth since the table's last report: reports of 10000 and then 12345
            // add 10000 and then 2345, 12345 in all.
            records_ += records - tables_.last().second;
            tables_.last().second = records;
        }
        return;
    }
    // With no current table, count lines that arrive before the next table starts add to nothing.
    current_.clear();
    lastStep_ = text;
}
