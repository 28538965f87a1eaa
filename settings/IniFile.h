#pragma once
// The small settings files of the product: INI files (sections of KEY=VALUE lines) and the
// one-line "Caminho.Dir". They come from Windows workstations as often as from this one, so any
// line end, a byte-order mark and the Windows-1252 code page are all accepted.

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "platform/Text.h"

// No settings file is anywhere near this size; a larger one is refused, never read into memory.
inline constexpr qsizetype SettingsFileLimit = 1024 * 1024;

// Text of a settings file's bytes: by its byte-order mark (UTF-8, UTF-16), else UTF-8 when the
// bytes are valid UTF-8, else Windows-1252.
QString DecodeSettingsText(QByteArrayView bytes);

class IniFile {
public:
    // Section and key names compare without regard to letter case; names and values are trimmed
    // of blanks; ";" and "#" lines are comments; lines outside a section or without "=" are
    // skipped. For a name given twice, the first one counts.
    static IniFile Parse(const QString& text);

    // A missing file reads as an empty one. Raises EInOutError, naming the file, when it exists
    // but cannot be read, is not a regular file, or is larger than SettingsFileLimit.
    static IniFile Load(const QString& path);

    QStringList Sections() const;
    bool HasSection(const QString& section) const;
    // Empty when the section or the key is missing.
    QString Value(const QString& section, const QString& key) const;
    // The section's settings as NAME=VALUE lines, in file order; empty when it is missing.
    QStringList SectionLines(const QString& section) const;

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
    };
    const Section* Find(const QString& section) const;

    QList<Section> sections_;
};

// The first line of a text file, without its line break (CR LF, LF or CR), as stored; nothing
// when the file does not exist. Reads only up to the first line break. Raises EInOutError,
// naming the file, when it exists but cannot be read, is not a regular file, or its first line
// is longer than SettingsFileLimit bytes.
std::optional<QString> ReadFirstLine(const QString& path);
