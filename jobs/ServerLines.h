#pragma once
// The server's verbose lines of a backup or a restore, recognised by the message they carry.
//
// The server words each line from its message file. Without that file (missing, unreadable, of
// another version) a line reads "can't format message 12:176 -- message file … not found": gbak's
// messages are facility 12 and keep their numbers, but lose their arguments. So every decision is
// taken on the message's number, whichever form the line has; an argument (a table or index name,
// a count) is known only from a worded line.

#include <QString>

// gbak's messages that the jobs act on, by their number in the server's message file.
namespace GbakMessage {
constexpr int Prefix = 169;       // "gbak:"
constexpr int Error = 256;        // "gbak: ERROR:", then the server's error text
constexpr int CreatingFile = 75;  // "creating file @1"
constexpr int Closing = 67;       // "closing file, committing, and finishing"
constexpr int ClosingWithBytes =
    176;  // "closing file, committing, and finishing. @1 bytes written"
constexpr int ClosingWithBytes2 = 283;  // the same words, for a backup in several files
constexpr int WritingTable = 153;       // "writing table @1" (its description, before any data)
constexpr int WritingData = 142;        // "writing data for table @1"
constexpr int RecordsWritten = 108;     // "@1 records written"
constexpr int CreatedDatabase = 74;     // "created database @1, page_size @2 bytes"
constexpr int RestoringData = 124;      // "restoring data for table @1"
constexpr int RecordsRestored = 107;    // "@1 records restored"
constexpr int ActivatingIndex = 285;    // "activating and creating deferred index @1"
constexpr int CannotCommitIndex = 173;  // "cannot commit index @1"
constexpr int Finished = 88;            // "finishing, closing, and going home"
constexpr int NotOnline = 246;          // "Database is not online due to failure to activate …"
constexpr int RunGfixOnline = 247;      // "Run gfix -online to bring database online …"
constexpr int Exiting = 82;             // "Exiting before completion due to errors"
constexpr int Exiting2 = 83;            // the same words
}  // namespace GbakMessage

struct ServerLine {
    // gbak's message number: read from an unworded line, or known by its words; 0 for a line of
    // no message this program acts on (any other worded line, or another facility's).
    int message = 0;
    // The server could not word the message: its arguments are lost.
    bool unworded = false;
    // The message's argument, from a worded line: a table or index name, a count, the error text
    // after "ERROR:" (which an unworded error line carries too). Empty when not known.
    QString argument;
    // The line without the "gbak:" prefix (or its unworded form) and the blanks around it.
    QString text;
    // The line as a message quotes it: the whole worded line, or the text of an unworded one
    // (whose prefix only repeats the missing file's name).
    QString quoted;
};

ServerLine ReadServerLine(const QString& line);
