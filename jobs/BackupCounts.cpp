/*
 * Writes and reads the counts file kept beside a backup: a versioned header line, then one "key
 * value" line per item, with the backup and database names, the time, the size and SHA-256, the
 * record count per table, the inactive indexes, and a closing complete mark optionally followed by
 * a proven time. FormatBackupCounts emits the lines in the order ParseBackupCounts insists on, and
 * the parser refuses duplicates, unknown keys, stray escapes and anything after complete other
 * than proven. ReadBackupCounts opens the file without following links and passes the bytes to the
 * parser; WriteBackupCounts replaces the file whole. CountDifferences compares two table lists,
 * and TableProgressReader builds such a list from the server's output lines.
 */
#include "BackupCounts.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ServerLines.h"

namespace {

// The parser requires the first line to be exactly this word and FormatVersion, so a file of any
// other version is refused, not half read.
const QString Header = QStringLiteral("quorvex-backup-counts");
constexpr int FormatVersion = 1;

// Keeps every name on one line, so splitting the file at line feeds cannot cut one. The backslash
// is escaped too, so a name holding a real backslash followed by n is written as \\n and reads
// back as backslash and n, not as a line feed. Blanks stay as they are, since a name always takes
// the rest of its line.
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

// Qt::ISODate on a UTC time yields a form such as 2026-12-01T02:00:07Z, with no fraction of a
// second; Parser::Time accepts only text that comes back identical through this.
QString TimeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

// Carries the 1-based line number, so every failure it raises names the line.
class Parser {
public:
    explicit Parser(int lineNumber) : lineNumber_(lineNumber) {}

    [[noreturn]] void Fail(const QString& what) const {
        throw EBackupCountsError(QStringLiteral("linha %1: %2").arg(lineNumber_).arg(what));
    }

    // The exact inverse of Escape: a backslash must be followed by \\, n, r or t, and a trailing
    // backslash or any other letter fails.
    QString Unescape(const QString& text) const {
        QString out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != QLatin1Char('\\')) {
                out += text[i];
                continue;
            }
            if (++i >= text.size()) {
                Fail(QStringLiteral("um nome termina em uma barra invertida solta"));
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
                    Fail(QStringLiteral("escape desconhecido \\%1").arg(text[i]));
            }
        }
        return out;
    }

    // One to 18 digits, with no sign and no blanks, always fits in a qint64, so toLongLong cannot
    // overflow; leading zeros pass, "007" reading as 7.
    qint64 Count(const QString& text, const QString& what) const {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
        if (!digits.match(text).hasMatch()) {
            Fail(QStringLiteral("%1 não é um número de 0 ou mais: '%2'").arg(what, text));
        }
        return text.toLongLong();
    }

    // A time with an offset parses, but rewriting it changes the text: "2026-12-01T02:00:07+01:00"
    // comes back as "2026-12-01T01:00:07Z" and is refused.
    QDateTime Time(const QString& text) const {
        const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
        // Only the exact form this program writes: a UTC time to the second.
        if (!time.isValid() || TimeText(time) != text) {
            Fail(QStringLiteral("não é uma hora UTC como 2026-12-01T02:00:07Z: '%1'").arg(text));
        }
        return time;
    }

private:
    int lineNumber_;
};

// The path goes before the reason, so that a refusal names the file.
[[noreturn]] void FailRead(const QString& path, const QString& why) {
    throw EBackupCountsError(QStringLiteral("%1: %2").arg(path, why));
}

}  // namespace

// "db.fbk" has its counts in "db.fbk.counts".
QString CountsFileFor(const QString& backupFile) {
    return backupFile + QStringLiteral(".counts");
}

// The order is header, backup, database, time, size when it is 0 or more, sha256 when not empty,
// "counts unknown" before any table, the tables, the inactive indexes, then complete and proven;
// the parser refuses counts after a table and anything after complete but proven.
QByteArray FormatBackupCounts(const BackupCounts& counts) {
    QString text = Header + QLatin1Char(' ') + QString::number(FormatVersion) + QLatin1Char('\n');
    text += QStringLiteral("backup ") + Escape(counts.backupName) + QLatin1Char('\n');
    text += QStringLiteral("database ") + Escape(counts.database) + QLatin1Char('\n');
    text += QStringLiteral("time ") + TimeText(counts.time) + QLatin1Char('\n');
    if (counts.size >= 0) {
        text += QStringLiteral("size ") + QString::number(counts.size) + QLatin1Char('\n');
    }
    if (!counts.sha256.isEmpty()) {
        text += QStringLiteral("sha256 ") + counts.sha256 + QLatin1Char('\n');
    }
    if (!counts.countsKnown) {
        text += QStringLiteral("counts unknown\n");
    }
    for (const auto& [table, records] : counts.tables) {
        // The count comes first so that the name, which may hold blanks, takes the rest of the
        // line.
        text += QStringLiteral("table %1 %2\n").arg(records).arg(Escape(table));
    }
    for (const QString& index : counts.inactiveIndexes) {
        text += QStringLiteral("index-inactive ") + Escape(index) + QLatin1Char('\n');
    }
    // proven is written only after complete, the only place the parser accepts it.
    if (counts.complete) {
        text += QStringLiteral("complete\n");
        if (counts.proven.isValid()) {
            text += QStringLiteral("proven ") + TimeText(counts.proven) + QLatin1Char('\n');
        }
    }
    return text.toUtf8();
}

// Any failure throws EBackupCountsError with the line number; a result comes back only when the
// whole file follows the format.
BackupCounts ParseBackupCounts(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw EBackupCountsError(QStringLiteral("não é texto UTF-8"));
    }
    if (text.isEmpty()) {
        throw EBackupCountsError(QStringLiteral("o arquivo está vazio"));
    }
    if (!text.endsWith(QLatin1Char('\n'))) {
        // A file cut short loses its last line feed; its last line may be cut too.
        throw EBackupCountsError(QStringLiteral("o arquivo termina no meio de uma linha"));
    }
    // The final line feed is dropped before splitting, so "a\nb\n" gives two lines; an empty line
    // inside the file gives an empty key, which fails as an unknown item.
    const QStringList lines = text.left(text.size() - 1).split(QLatin1Char('\n'));

    BackupCounts counts;
    // Each flag is set by once() on the first sighting of its key; a second sighting fails the
    // parse.
    bool haveBackup = false;
    bool haveDatabase = false;
    bool haveTime = false;
    bool haveSize = false;
    bool haveSha = false;
    bool haveUnknown = false;
    for (int i = 0; i < lines.size(); ++i) {
        const Parser p(i + 1);
        const QString& line = lines[i];
        // Escape writes every carriage return as \r, so a raw one means the file was not written
        // by FormatBackupCounts, as with CRLF line ends.
        if (line.contains(QLatin1Char('\r'))) {
            p.Fail(QStringLiteral("retorno de carro na linha"));
        }
        // The key ends at the first blank and the value is all the rest; a line with no blank is
        // all key with an empty value, which complete requires.
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        const QString key = space < 0 ? line : line.left(space);
        const QString value = space < 0 ? QString() : line.mid(space + 1);
        if (i == 0) {
            if (key != Header) {
                p.Fail(QStringLiteral("não é um arquivo de contagens deste programa"));
            }
            if (value != QString::number(FormatVersion)) {
                p.Fail(QStringLiteral("a versão de formato '%1' não é a que este programa lê (%2)")
                           .arg(value)
                           .arg(FormatVersion));
            }
            continue;
        }
        // Once complete has been read, only proven may follow.
        if (counts.complete && key != QLatin1String("proven")) {
            p.Fail(QStringLiteral("'%1' depois da marca complete").arg(key));
        }
        auto once = [&](bool& seen) {
            if (seen) {
                p.Fail(QStringLiteral("'%1' aparece duas vezes").arg(key));
            }
            seen = true;
        };
        if (key == QLatin1String("backup")) {
            once(haveBackup);
            counts.backupName = p.Unescape(value);
            if (counts.backupName.isEmpty()) {
                p.Fail(QStringLiteral("falta o nome do arquivo de backup"));
            }
        } else if (key == QLatin1String("database")) {
            once(haveDatabase);
            counts.database = p.Unescape(value);
        } else if (key == QLatin1String("time")) {
            once(haveTime);
            counts.time = p.Time(value);
        } else if (key == QLatin1String("size")) {
            once(haveSize);
            counts.size = p.Count(value, QStringLiteral("o tamanho"));
        } else if (key == QLatin1String("sha256")) {
            once(haveSha);
            static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
            if (!hex.match(value).hasMatch()) {
                p.Fail(
                    QStringLiteral("o SHA-256 não tem 64 dígitos hexadecimais: '%1'").arg(value));
            }
            counts.sha256 = value;
        } else if (key == QLatin1String("counts")) {
            once(haveUnknown);
            // counts may appear only as "counts unknown" and only before the first table; the
            // check at 781 refuses a table after it.
            if (value != QLatin1String("unknown") || !counts.tables.isEmpty()) {
                p.Fail(QStringLiteral("'counts' só vale como 'counts unknown', antes das tabelas"));
            }
            counts.countsKnown = false;
        } else if (key == QLatin1String("table")) {
            if (!counts.countsKnown) {
                p.Fail(QStringLiteral("uma linha table depois de 'counts unknown'"));
            }
            const qsizetype gap = value.indexOf(QLatin1Char(' '));
            if (gap < 0) {
                p.Fail(QStringLiteral("uma linha table precisa de uma contagem e um nome"));
            }
            const qint64 records =
                p.Count(value.left(gap), QStringLiteral("a contagem de registros"));
            const QString table = p.Unescape(value.mid(gap + 1));
            if (table.isEmpty()) {
                p.Fail(QStringLiteral("uma tabela sem nome"));
            }
            // A linear scan per line, so duplicate checking grows with the square of the number of
            // tables.
            for (const auto& known : std::as_const(counts.tables)) {
                if (known.first == table) {
                    p.Fail(QStringLiteral("a tabela '%1' aparece duas vezes").arg(table));
                }
            }
            counts.tables.append({table, records});
        } else if (key == QLatin1String("index-inactive")) {
            const QString index = p.Unescape(value);
            if (index.isEmpty()) {
                p.Fail(QStringLiteral("um índice sem nome"));
            }
            counts.inactiveIndexes << index;
        } else if (key == QLatin1String("complete")) {
            // Even "complete " with an empty value after the blank is refused, as the blank alone
            // marks a value.
            if (space >= 0) {
                p.Fail(QStringLiteral("a marca complete não leva valor"));
            }
            counts.complete = true;
        } else if (key == QLatin1String("proven")) {
            if (!counts.complete) {
                p.Fail(QStringLiteral("'proven' antes da marca complete"));
            }
            if (counts.proven.isValid()) {
                p.Fail(QStringLiteral("'proven' aparece duas vezes"));
            }
            counts.proven = p.Time(value);
        } else {
            p.Fail(QStringLiteral("item desconhecido '%1'").arg(key));
        }
    }
    // Checked only after the loop, because these keys may come in any order after the header.
    if (!haveBackup || !haveDatabase || !haveTime) {
        throw EBackupCountsError(
            QStringLiteral("falta o nome do arquivo de backup, o banco de dados ou a hora"));
    }
    // The parser enforces what WriteBackupCounts guards against on the writing side.
    if (counts.complete && !haveSize) {
        // The size is what ties the counts to the very file: without it, a cut or a changed
        // backup would pass.
        throw EBackupCountsError(
            QStringLiteral("falta a linha size: sem o tamanho do backup, a marca complete não "
                           "vale como prova"));
    }
    return counts;
}

// Returns nullopt only when nothing has the name; every other open failure, a file that is not
// regular or one that is unreadable throws with the path.
std::optional<BackupCounts> ReadBackupCounts(const QString& path) {
    // Anybody who may write in the folder may have put something else under the name: a link is
    // never followed, and a FIFO opens without waiting for a writer that never comes.
    const int fd =
        open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            return std::nullopt;
        }
        // O_NOFOLLOW makes the open fail with ELOOP when the name is a symbolic link.
        if (error == ELOOP) {
            FailRead(path, QStringLiteral("é um link simbólico, não um arquivo de contagens"));
        }
        if (error == ENXIO) {
            FailRead(path, QStringLiteral("não é um arquivo comum"));
        }
        FailRead(path, QStringLiteral("não pode ser lido: ") +
                           QString::fromLocal8Bit(std::strerror(error)));
    }
    QFile file;
    // From here the QFile owns the descriptor and closes it when it goes out of scope, including
    // when a FailRead below throws; only this failed open needs close by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        FailRead(path, QStringLiteral("não pode ser lido: ") + file.errorString());
    }
    struct stat info {};
    // fstat on the opened descriptor checks the very file that will be read, so a FIFO or device
    // opened without waiting is refused here.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        FailRead(path, QStringLiteral("não é um arquivo comum"));
    }
    // Ours are a few kilobytes; anything far larger is not one of ours.
    constexpr qint64 Limit = 16 * 1024 * 1024;
    // Reading one byte past the limit tells a file of exactly 16 MiB, which passes, from a larger
    // one.
    const QByteArray bytes = file.read(Limit + 1);
    if (bytes.size() > Limit) {
        FailRead(path, QStringLiteral("grande demais para um arquivo de contagens"));
    }
    if (file.error() != QFileDevice::NoError) {
        FailRead(path, QStringLiteral("não pode ser lido: ") + file.errorString());
    }
    try {
        return ParseBackupCounts(bytes);
    } catch (const EBackupCountsError& e) {
        throw EBackupCountsError(path + QStringLiteral(": ") + e.Message());
    }
}

void WriteBackupCounts(const QString& path, const BackupCounts& counts) {
    // The same rule ParseBackupCounts applies to complete, checked before anything is written.
    if (counts.complete && counts.size < 0) {
        // Never a file that its reader would refuse.
        throw EBackupCountsError(
            QStringLiteral("%1: um backup completo precisa do seu tamanho").arg(path));
    }
    // QSaveFile writes to a temporary file and renames it over the path on commit, so a reader
    // sees the old file or the new one, never a partial one.
    QSaveFile file(path);
    const QByteArray bytes = FormatBackupCounts(counts);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw EBackupCountsError(
            QStringLiteral("%1: não pode ser gravado: %2").arg(path, file.errorString()));
    }
}

// Lists the differences as readable lines: tables with other counts, expected tables that are
// missing while holding records, and unexpected tables that hold records.
QStringList CountDifferences(const TableCounts& expected, const TableCounts& found) {
    QStringList differences;
    QHash<QString, qint64> foundByName;
    // Should found name a table twice, insert keeps the last count.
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
            differences << QStringLiteral("%1: %2 registros esperados, a tabela não existe")
                               .arg(table)
                               .arg(records);
        } else if (*it != records) {
            differences << QStringLiteral("%1: %2 registros esperados, %3 encontrados")
                               .arg(table)
                               .arg(records)
                               .arg(*it);
        }
    }
    // A second pass over found, in its own order, catches the tables that were never expected.
    for (const auto& [table, records] : found) {
        // An unexpected empty table is no lost data (a view or a temporary table may be listed).
        if (!expectedNames.contains(table) && records > 0) {
            differences << QStringLiteral("%1: %2 registros encontrados, nenhum esperado")
                               .arg(table)
                               .arg(records);
        }
    }
    return differences;
}

QString ServerLineText(const QString& line) {
    return ReadServerLine(line).text;
}

// Keeps state across calls: announced_ counts the tables announced before any data, begun_ the
// tables whose data began, current_ the table being read, and tables_ and records_ the counts so
// far.
void TableProgressReader::Feed(const QString& line) {
    const ServerLine read = ReadServerLine(line);
    if (read.text.isEmpty()) {
        return;
    }
    switch (read.message) {
        case GbakMessage::WritingTable:
            // Only before the data: the tables a backup will write.
            if (begun_ == 0) {
                ++announced_;
            }
            break;
        case GbakMessage::WritingData:
        case GbakMessage::RestoringData:
            ++begun_;
            inTable_ = true;
            lastStep_ = read.text;
            if (read.unworded) {
                // The name is lost with the words: no count can be kept for this table.
                countsKnown_ = false;
                current_.clear();
            } else {
                // current_ is only non-empty right after an entry was appended, so tables_.last()
                // below always exists while it is set.
                current_ = read.argument;
                tables_.append({current_, 0});
            }
            return;
        case GbakMessage::RecordsWritten:
        case GbakMessage::RecordsRestored:
            if (read.unworded) {
                countsKnown_ = false;
            } else if (!current_.isEmpty()) {
                // Large tables report every 10000 records and then their total, so the last one
                // counts. A count outside a table's data belongs to none.
                const qint64 records = read.argument.toLongLong();
                // records_ grows by the difference from the table's last report: 10000 and then a
                // total of 23456 add 10000 and then 13456, ending at 23456 for the table and in
                // records_.
                records_ += records - tables_.last().second;
                tables_.last().second = records;
            }
            return;
        default:
            break;
    }
    // Every other worded line ends the current table, so a later records line is not taken as its
    // count.
    inTable_ = false;
    current_.clear();
    lastStep_ = read.text;
}
