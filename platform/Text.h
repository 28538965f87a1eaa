#pragma once
// Text rules every layer shares.

#include <QString>

// Blanks are the characters up to the space, control characters included (a stray Ctrl-Z or
// tab around a value is not part of it).
QString TrimBlanks(const QString& text);
// True for a text that is empty or holds only blanks.
bool IsBlank(const QString& text);
