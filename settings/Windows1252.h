#pragma once
// Windows-1252, the code page of the settings files written on Windows workstations. Qt's own
// converters do not offer it, so the 32 codes 0x80..0x9F that differ from Latin-1 live here.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Every byte maps to one character; the five codes the code page leaves undefined map to the C1
// control of the same number, as Windows itself does.
QString FromWindows1252(QByteArrayView bytes);

// Characters without a code in Windows-1252 become `replacement`.
QByteArray ToWindows1252(QStringView text, char replacement = '?');
