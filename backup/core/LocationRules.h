#pragma once
// Database location texts, the names the Backup window proposes, and the small text functions
// they use. Everything here works on text alone, except the two functions that read or write
// CaminhoBckp.ini.

#include <QDate>
#include <QString>

// Whether `part` occurs in `text`, case-sensitive; false for an empty text.
bool Contem(const QString& part, const QString& text);

// `text` with every occurrence of `oldText` replaced by `newText`, one at a time from the right
// until none is left (so overlapping and newly made occurrences go too: "aaaa", "aa", "a" -> "a").
// An empty `oldText` leaves the text unchanged; a `newText` that contains `oldText` would never
// run out of occurrences, so then each occurrence of the text as given is replaced once. Any
// character may be replaced, U+0000 included.
QString SubstituiTodos(const QString& text, const QString& oldText, const QString& newText);

// A database location split into the server and the path on that server.
struct DatabaseLocation {
    QString NomeServidor;
    QString CaminhoBanco;
};

// "SRV:C:\DADOS\BASE.GDB" -> {SRV, C:\DADOS\BASE.GDB}; a text without a colon, or whose first
// colon is its first or second character, is a path on this computer.
DatabaseLocation SeparaLocalBanco(const QString& location, const QString& computerName);

// The location text for BancodeDados made from a file chosen in the database dialog (which may be
// a network path \\host\share\...), and the server it names.
struct ChosenDatabase {
    QString Text;
    QString NomeServidor;
};
ChosenDatabase CaminhoParaLocal(const QString& fileName, const QString& computerName);

// The text BancodeDados shows for a split location: the path alone when the server is this
// computer, else "server:path".
QString DatabaseBoxText(const QString& nomeServidor, const QString& caminhoBanco,
                        const QString& computerName);

// The initial file name of the database dialog (SaveDialog2): the path when the server is this
// computer, else the network form \\server\path with every colon removed.
QString InitialDatabaseDialogName(const QString& nomeServidor, const QString& caminhoBanco,
                                  const QString& computerName);

// The folder part of a file name: up to and including its last backslash, colon or slash; empty
// when it has none.
QString FolderOf(const QString& fileName);

// The file that remembers the last backup folder.
QString BackupFolderFile();  // "CaminhoBckp.ini"

// The prefix of the proposed backup name: the first line of CaminhoBckp.ini in `currentFolder`
// followed by "Quorvex_", else the default prefix in `productFolder`.
QString BackupPrefix(const QString& currentFolder, const QString& productFolder);

// The proposed backup file name: prefix, date "yyyy_MM_dd", ".gbk".
QString ProposedBackupName(const QString& currentFolder, const QString& productFolder,
                           const QDate& today);

// Remembers the folder of `fileName` in `programFolder`/CaminhoBckp.ini ("folder\n"). Failures
// are ignored and leave an earlier file as it was.
void GravaPastaBackup(const QString& fileName, const QString& programFolder);

// Where the database copy goes: the backup path up to and including the first "." of its file
// name (the whole path and a "." when its file name has none), then the three characters after
// the first "." of the database's file name (its first three characters when it has none). Dots
// in folder names count for neither.
QString DatabaseCopyTarget(const QString& databasePath, const QString& backupPath);
