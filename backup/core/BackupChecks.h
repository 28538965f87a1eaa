#pragma once
// The two questions that guard a backup: too little free space on the target drive, and a backup
// on the database's own drive.

#include <QString>

#include <cstdint>

class FileSystemProbe;
class MessageService;

// Free bytes at or below which the low-space question is asked.
inline constexpr int64_t FreeSpaceLimit = 500000000;

// A path with a drive letter ("D:\..."): the free space of that drive's root as this workstation
// sees it (a failed query counts as no free space). A POSIX absolute path: the free space of the
// file system of its nearest existing folder. Anything else (a network path, a relative name):
// the question is asked without measuring. True to go on, false when the user declined.
bool VerificaEspacoLivre(const QString& backupPath, FileSystemProbe& files,
                         MessageService& messages);

// Two POSIX absolute paths: the question is asked when they lie on one file system (not when that
// cannot be told). Otherwise the three characters around each path's drive ("C:\") are compared
// exactly. True to go on, false when the user declined.
bool VerificaMesmaUnidade(const QString& databasePath, const QString& backupPath,
                          FileSystemProbe& files, MessageService& messages);

// The three characters that name the drive of a path: those starting one before the first ":\",
// or the first three when it has none or starts with it.
QString DriveOfPath(const QString& path);
