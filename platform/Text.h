#pragma once
// Text rules every layer shares.

#include <QString>

// Blanks are the characters up to the space, control characters included (a stray Ctrl-Z or
// tab around a value is not part of it).
QString TrimBlanks(const QString& text);
// True for a text that is empty or holds only blanks.
bool IsBlank(const QString& text);

// Makes the C library's character type UTF-8 when the environment's locale gives another (the bare
// C locale of a job run by cron or systemd). Qt reads and writes every 8-bit text as UTF-8; the
// database client library turns a database's name into the C library's character set before it
// sends it, and in the C locale no accented name would get through. Call it once at program start,
// after the application object (which sets the locale from the environment), before any thread.
void UseUtf8CharacterType();
