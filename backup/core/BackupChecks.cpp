/*
 * Two yes-or-no guards asked before a backup: whether the target has more than FreeSpaceLimit free
 * bytes, and whether the backup lands on the database's own drive. Paths starting with "/" go to
 * FileSystemProbe, while other paths are judged by the text "X:\" around their drive.
 */
#include "BackupChecks.h"

#include "platform/FileSystemProbe.h"
#include "platform/MessageService.h"

namespace {

// Any answer except IDNO counts as permission, so true comes back for yes and for every other
// result the box may return.
bool Asks(MessageService& messages, const QString& text) {
    return messages.MessageBox(text, AttentionCaption(), WarningQuestionFlags) != IDNO;
}

bool IsPosixAbsolute(const QString& path) {
    return path.startsWith(QLatin1Char('/'));
}

// Index of the first ":\" or -1, where 0 means the path starts with it and has no drive letter
// before it.
qsizetype DriveColon(const QString& path) {
    return path.indexOf(QStringLiteral(":\\"));
}

}  // namespace

QString DriveOfPath(const QString& path) {
    const qsizetype colon = DriveColon(path);
    // For "D:\dados\b.gbk" the colon is at 1 and "D:\" is returned; "abc/def" has none and gives
    // "abc".
    return colon <= 0 ? path.left(3) : path.mid(colon - 1, 3);
}

bool VerificaEspacoLivre(const QString& backupPath, FileSystemProbe& files,
                         MessageService& messages) {
    std::optional<int64_t> free;
    if (IsPosixAbsolute(backupPath)) {
        free = files.FreeBytes(backupPath);
    } else if (DriveColon(backupPath) >= 0) {
        free = files.FreeBytes(DriveOfPath(backupPath));
    } else {
        // Neither "/" nor ":\" (a path such as "\\srv\bk" or a relative name), so no measurement
        // is tried at all.
        return Asks(messages,
                    QStringLiteral("A unidade de destino tem que ter um espaço livre superior a "
                                   "500 megas, \rpois caso não tenha poderá corromper o backup ou "
                                   "a cópia do banco de dados.\rVerifique e clique em \"Sim \" "
                                   "para continuar.\rA Velkor Informática não se "
                                   "responsabilidade por isso!\rDeseja continuar ?"));
    }
    // A query that fails is taken for a full drive: the user is asked rather than left unaware.
    if (free.value_or(0) > FreeSpaceLimit) {
        return true;
    }
    return Asks(messages,
                QStringLiteral("A unidade de destino está com o espaço inferior a 500 megas.\rNão "
                               "é recomendável continuar com o backup, pois pode corromper o "
                               "backup ou a cópia do banco de dados.\rA Velkor Informática não se "
                               "responsabilidade por isso!\rDeseja continuar ?"));
}

bool VerificaMesmaUnidade(const QString& databasePath, const QString& backupPath,
                          FileSystemProbe& files, MessageService& messages) {
    bool same = false;
    if (IsPosixAbsolute(databasePath) && IsPosixAbsolute(backupPath)) {
        same = files.SameFileSystem(databasePath, backupPath).value_or(false);
    } else {
        // Mixed or drive-letter paths compare exactly: "/dados/x.fdb" gives "/da" against "C:\",
        // which differ, and "c:\" differs from "C:\" by case.
        same = DriveOfPath(databasePath) == DriveOfPath(backupPath);
    }
    if (!same) {
        return true;
    }
    return Asks(messages,
                QStringLiteral("ATENÇÃO:\rNão é recomendável fazer o backup na mesma unidade onde "
                               "se encontra o banco de dados.\rO backup deve ser feito em "
                               "unidades diferentes!\rDeseja continuar mesmo assim?"));
}
