/*
 * Reads the small settings files: the byte-order mark picks the decoding (UTF-16 by its mark,
 * otherwise UTF-8, falling back to Windows-1252 when the bytes are not valid UTF-8), and the text
 * becomes an ordered list of sections of key/value entries looked up without regard to case. Load
 * and ReadFirstLine both go through OpenExisting and ReadChunk, so a missing file gives an empty
 * result while any other failure raises EInOutError naming the file in native form. Load reads the
 * whole file at once; ReadFirstLine reads chunks only until the first line break.
 */
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "Windows1252.h"
#include "platform/Errors.h"
#include "platform/SystemReason.h"

namespace {

// Which byte-order mark opens the bytes; it fixes both how many bytes to skip and how the rest is
// decoded.
enum class Marking { None, Utf8, Utf16LE, Utf16BE };

Marking MarkingOf(QByteArrayView bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return Marking::Utf8;
    }
    if (bytes.startsWith("\xFF\xFE")) {
        return Marking::Utf16LE;
    }
    if (bytes.startsWith("\xFE\xFF")) {
        return Marking::Utf16BE;
    }
    return Marking::None;
}

qsizetype MarkLength(Marking marking) {
    switch (marking) {
        case Marking::None:
            return 0;
        case Marking::Utf8:
            return 3;
        case Marking::Utf16LE:
        case Marking::Utf16BE:
            return 2;
    }
    return 0;
}

// The UTF-8 attempt is stateless, so a sequence cut off at the end counts as an error instead of
// being held for a later call. Any error sends the whole body to Windows-1252, not just the bad
// bytes; for example, a lone 0xE9 byte is invalid UTF-8, so the text is read as Windows-1252.
QString Decode(QByteArrayView body, Marking marking) {
    switch (marking) {
        case Marking::Utf16LE: {
            QStringDecoder decoder(QStringConverter::Utf16LE);
            return decoder.decode(body);
        }
        case Marking::Utf16BE: {
            QStringDecoder decoder(QStringConverter::Utf16BE);
            return decoder.decode(body);
        }
        case Marking::Utf8:
        case Marking::None:
            break;
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(body);
    if (!utf8.hasError()) {
        return text;
    }
    return FromWindows1252(body);
}

QString Shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void RaiseUnreadable(const QString& path, const QString& reason) {
    throw EInOutError(
        QStringLiteral("Não foi possível ler o arquivo '%1' (%2).").arg(Shown(path), reason));
}

// Opens an existing regular file for reading; false when there is nothing at the path. Anything
// else (a folder, a device, a pipe that could block forever) is refused.
bool OpenExisting(QFile& file) {
    const QString path = file.fileName();
    const QFileInfo info(path);
    if (!info.exists()) {
        return false;
    }
    if (!info.isFile()) {
        throw EInOutError(
            QStringLiteral("O arquivo '%1' não é um arquivo comum e não pode ser lido.")
                .arg(Shown(path)));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        RaiseUnreadable(path, FileErrorReason(file));
    }
    return true;
}

QByteArray ReadChunk(QFile& file, qint64 size) {
    QByteArray chunk = file.read(size);
    // read returns an empty array both at the end of the file and on failure; only the device's
    // error state tells them apart. An empty file therefore yields an empty chunk, not an
    // exception.
    if (chunk.isEmpty() && file.error() != QFileDevice::NoError) {
        RaiseUnreadable(file.fileName(), FileErrorReason(file));
    }
    return chunk;
}

// Position of the first CR or LF at or after `from` (past the mark), or -1.
qsizetype FindLineBreak(QByteArrayView bytes, Marking marking, qsizetype from) {
    // In UTF-16 a break is a whole code unit whose high byte is zero, so the search steps two
    // bytes at a time from an even offset; `from` is rounded down to keep that alignment. The
    // two-byte mark keeps units on even offsets. Little-endian CR is 0D 00: the low byte comes
    // first, hence highFirst 0. A trailing odd byte is never examined.
    if (marking == Marking::Utf16LE || marking == Marking::Utf16BE) {
        const qsizetype highFirst = marking == Marking::Utf16BE ? 1 : 0;
        for (qsizetype at = from - (from % 2); at + 1 < bytes.size(); at += 2) {
            const char low = bytes[at + highFirst];
            const char high = bytes[at + 1 - highFirst];
            if (high == 0 && (low == '\r' || low == '\n')) {
                return at;
            }
        }
        return -1;
    }
    for (qsizetype at = from; at < bytes.size(); ++at) {
        if (bytes[at] == '\r' || bytes[at] == '\n') {
            return at;
        }
    }
    return -1;
}

}  // namespace

QString DecodeSettingsText(QByteArrayView bytes) {
    const Marking marking = MarkingOf(bytes);
    // The mark is sliced off before decoding, so it never shows up as a character in the text.
    return Decode(bytes.sliced(MarkLength(marking)), marking);
}

IniFile IniFile::Parse(const QString& text) {
    IniFile ini;
    Section* current = nullptr;
    QString normalised = text;
    // Every line end becomes LF so one split covers CR LF, LF and CR files. CR LF goes first so
    // that it becomes one break rather than two.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = normalised.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = TrimBlanks(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // With no closing bracket the name runs to the end of the line: "[Geral" gives
            // "Geral". Anything after the first "]" is dropped.
            qsizetype close = line.indexOf(QLatin1Char(']'));
            if (close < 0) {
                close = line.size();
            }
            ini.sections_.append(Section{TrimBlanks(line.mid(1, close - 1)), {}});
            // The pointer is taken again after each append, since appending to the list may move
            // its elements; entries are only ever added to the last section.
            current = &ini.sections_.last();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines before the first section header, or without "=", carry no setting and are dropped.
        if (current == nullptr || eq < 0) {
            continue;
        }
        // Only the first "=" splits, so "A=b=c" gives key "A" and value "b=c". A line with an
        // empty key, such as "=x", is skipped. Repeated keys are all kept; lookups return the
        // first.
        const QString key = TrimBlanks(line.left(eq));
        if (!key.isEmpty()) {
            current->entries.append(Entry{key, TrimBlanks(line.mid(eq + 1))});
        }
    }
    return ini;
}

IniFile IniFile::Load(const QString& path) {
    QFile file(path);
    if (!OpenExisting(file)) {
        return {};
    }
    // One byte past the limit tells a file at the limit from a larger one.
    const QByteArray bytes = ReadChunk(file, SettingsFileLimit + 1);
    // Anything above the limit was read only to detect the oversize and is never parsed.
    if (bytes.size() > SettingsFileLimit) {
        throw EInOutError(
            QStringLiteral("O arquivo '%1' é grande demais para ser lido (limite de %2 bytes).")
                .arg(Shown(path))
                .arg(SettingsFileLimit));
    }
    return Parse(DecodeSettingsText(bytes));
}

const IniFile::Section* IniFile::Find(const QString& section) const {
    for (const Section& candidate : sections_) {
        // The scan stops at the first match, so a later section with the same name, though listed
        // by Sections, is never reached by Value or SectionLines.
        if (candidate.name.compare(section, Qt::CaseInsensitive) == 0) {
            return &candidate;
        }
    }
    return nullptr;
}

QStringList IniFile::Sections() const {
    QStringList names;
    for (const Section& section : sections_) {
        names.append(section.name);
    }
    return names;
}

bool IniFile::HasSection(const QString& section) const {
    return Find(section) != nullptr;
}

QString IniFile::Value(const QString& section, const QString& key) const {
    const Section* found = Find(section);
    if (found == nullptr) {
        return {};
    }
    for (const Entry& entry : found->entries) {
        if (entry.key.compare(key, Qt::CaseInsensitive) == 0) {
            return entry.value;
        }
    }
    return {};
}

QStringList IniFile::SectionLines(const QString& section) const {
    QStringList lines;
    if (const Section* found = Find(section)) {
        for (const Entry& entry : found->entries) {
            // Rebuilt from trimmed parts, so "  A = 1 " in the file comes back as "A=1".
            lines.append(entry.key + QLatin1Char('=') + entry.value);
        }
    }
    return lines;
}

std::optional<QString> ReadFirstLine(const QString& path) {
    constexpr qint64 ChunkSize = 64 * 1024;
    QFile file(path);
    if (!OpenExisting(file)) {
        return std::nullopt;
    }
    // The first chunk holds the mark: a regular file yields a full chunk unless it is shorter.
    QByteArray bytes = ReadChunk(file, ChunkSize);
    // The mark is looked for only in the first chunk. Offsets, including the limit, count from the
    // start of the file, mark included.
    const Marking marking = MarkingOf(bytes);
    const qsizetype bodyStart = MarkLength(marking);
    qsizetype searched = bodyStart;
    while (true) {
        const qsizetype lineBreak = FindLineBreak(bytes, marking, searched);
        // A break found past the limit is not accepted: the line before it is already too long.
        if (lineBreak >= 0 && lineBreak <= SettingsFileLimit) {
            return Decode(QByteArrayView(bytes).sliced(bodyStart, lineBreak - bodyStart), marking);
        }
        // No usable break within the bytes read; once more than the limit has been read, no later
        // break could qualify.
        if (bytes.size() > SettingsFileLimit) {
            throw EInOutError(QStringLiteral("A primeira linha do arquivo '%1' é grande demais "
                                             "para ser lida (limite de %2 bytes).")
                                  .arg(Shown(path))
                                  .arg(SettingsFileLimit));
        }
        // Only the new bytes are searched next time. For UTF-16 an odd offset is rounded down, so
        // a code unit split across chunks is still examined whole.
        searched = bytes.size();
        const QByteArray chunk = ReadChunk(file, ChunkSize);
        // End of file without a break: everything after the mark is the line, and an empty file
        // gives an empty string.
        if (chunk.isEmpty()) {
            return Decode(QByteArrayView(bytes).sliced(bodyStart), marking);
        }
        bytes += chunk;
    }
}
