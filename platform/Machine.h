#pragma once

#include <QString>

// This computer's name as a Windows computer name looks: the host name up to its first dot, in
// upper case, at most 15 characters; "LOCALHOST" when the system reports no name.
QString ComputerName();

// True when the session has a graphical display a terminal window can open on.
bool DisplayAvailable();

// Where the server part of a database location ("server:path") ends: the index of its first
// colon; -1 for a path on this computer (no colon, or a drive letter's as first or second
// character).
qsizetype ServerColon(const QString& location);

// True when the server name denotes this computer: the name in upper case equals `computerName`.
bool DenotesComputer(const QString& serverName, const QString& computerName);
