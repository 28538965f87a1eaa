#pragma once
// The system's reasons for a failure, in Portuguese whatever the process's locale: the C
// library's texts, and Qt's file errors made of them, follow the locale (or stay English), while
// every message a user reads is Portuguese.

#include <QFileDevice>
#include <QString>

// A Portuguese text for the error number `error` (an errno value), in lower case, to follow a
// colon in a message; "erro do sistema N" for a number the table does not know.
QString SystemReason(int error);

// A Portuguese text for the last error of `file`: the system's reason when the file's error text
// is the system's text for an error number, else what kind of failure it was.
QString FileErrorReason(const QFileDevice& file);
// The same for an error as a file device reports it: its kind and its text.
QString FileErrorReason(QFileDevice::FileError kind, const QString& text);
