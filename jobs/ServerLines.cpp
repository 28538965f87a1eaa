/*
 * Turns one line of the server's verbose output into a ServerLine, read by the message it carries.
 * After dropping a leading "gbak:", the line is first tried as the unworded form "can't format
 * message F:N -- …", where the number is read straight from the line. Only if that fails is it
 * matched against the table of worded messages, whose first matching pattern gives the number and
 * argument.
 */
#include "ServerLines.h"

#include <QRegularExpression>

#include <vector>

namespace {

// Only an unworded line of this facility yields a message number; another facility's keeps message
// 0 but is still marked unworded.
constexpr int GbakFacility = 12;

// The server's words for a message it could not word: "can't format message 12:N -- " and one of
// the three reasons its client library gives.
const QRegularExpression& Unworded() {
    // Built once. The lazy ".*?" stops the missing file's name at the first " not found".
    static const QRegularExpression pattern(
        QStringLiteral("^can't format message (\\d+):(\\d+) -- (?:message text not found|"
                       "message file .*? not found|message system code -?\\d+)"));
    return pattern;
}

// The worded messages, by their words; the argument is the first captured group.
struct Worded {
    int message;
    QRegularExpression words;
};

const std::vector<Worded>& WordedMessages() {
    using namespace GbakMessage;
    auto exact = [](const char* words) {
        return QRegularExpression(
            QLatin1Char('^') + QRegularExpression::escape(QLatin1String(words)) + QLatin1Char('$'));
    };
    auto pattern = [](const char* words) { return QRegularExpression(QLatin1String(words)); };
    // "writing table constraints" (after the data) is another message than "writing table X".
    static const std::vector<Worded> messages = {
        {0, exact("writing table constraints")},
        {Error, pattern("^ERROR:(.*)$")},
        {CreatingFile, pattern("^creating file (.+)$")},
        {Closing, exact("closing file, committing, and finishing")},
        {ClosingWithBytes,
         pattern("^closing file, committing, and finishing\\. (\\d+) bytes written$")},
        {WritingTable, pattern("^writing table (.+)$")},
        {WritingData, pattern("^writing data for table (.+)$")},
        {RecordsWritten, pattern("^(\\d+) records written$")},
        {CreatedDatabase, pattern("^created database (.+?)(?:, page_size \\d+ bytes)?$")},
        {RestoringData, pattern("^restoring data for table (.+)$")},
        {RecordsRestored, pattern("^(\\d+) records restored$")},
        {ActivatingIndex, pattern("^activating and creating deferred index (.+)$")},
        {CannotCommitIndex, pattern("^cannot commit index (.+)$")},
        {Finished, exact("finishing, closing, and going home")},
        {NotOnline, pattern("^Database is not online")},
        {RunGfixOnline, pattern("gfix -online")},
        {Exiting, exact("Exiting before completion due to errors")},
    };
    return messages;
}

}  // namespace

ServerLine ReadServerLine(const QString& line) {
    ServerLine read;
    const QString whole = line.trimmed();
    read.quoted = whole;
    QString rest = whole;
    if (rest.startsWith(QLatin1String("gbak:"))) {
        rest = rest.mid(5).trimmed();
    }
    // An unworded "gbak:" prefix (12:169) is stripped and the rest matched again, so a following
    // unworded 12:256 is read. If the rest is worded instead, the second match fails and the
    // worded table below reads it.
    QRegularExpressionMatch unworded = Unworded().match(rest);
    if (unworded.hasMatch() && unworded.captured(1).toInt() == GbakFacility &&
        unworded.captured(2).toInt() == GbakMessage::Prefix) {
        rest = rest.mid(unworded.capturedLength()).trimmed();
        unworded = Unworded().match(rest);
    }
    if (unworded.hasMatch()) {
        read.unworded = true;
        if (unworded.captured(1).toInt() == GbakFacility) {
            read.message = unworded.captured(2).toInt();
        }
        if (read.message == GbakMessage::Error) {
            // Only the prefix went unworded; the server's error text follows it.
            read.argument = rest.mid(unworded.capturedLength()).trimmed();
            // Rebuilt so that text and quoted read like the worded "ERROR:" form.
            rest = QStringLiteral("ERROR:") + read.argument;
        }
        read.text = rest;
        read.quoted = rest;
        return read;
    }
    read.text = rest;
    for (const Worded& known : WordedMessages()) {
        const QRegularExpressionMatch match = known.words.match(rest);
        if (match.hasMatch()) {
            read.message = known.message;
            // Patterns built with exact() have no group, so their argument stays empty.
            read.argument = match.captured(1).trimmed();
            break;
        }
    }
    return read;
}
