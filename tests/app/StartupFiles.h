#pragma once
// The files the main window reads at start-up, as the tests of the window program write them.

#include <QString>

#include "support/Files.h"
#include "support/Firebird.h"

// Aliases.ini beside the program: the alias Quorvex names `location`.
inline void WriteAliases(const QString& programFolder, const QString& location) {
    WriteFile(programFolder + QStringLiteral("/Aliases.ini"),
              QStringLiteral("[Quorvex]\nSERVER NAME=%1\n").arg(location).toUtf8());
}

// Caminho.Ini in the current directory: the database at `location`, the administrator and
// `password`, with the CR LF line ends the product writes.
inline void WriteCaminhoIni(const QString& currentFolder, const QString& location,
                            const QString& password) {
    WriteFile(currentFolder + QStringLiteral("/Caminho.Ini"),
              QStringLiteral("[DATABASEESTOQUE]\r\nCAMINHO=%1\r\nUSUARIO=%2\r\nSENHA=%3\r\n")
                  .arg(location, fbtest::User(), password)
                  .toUtf8());
}
