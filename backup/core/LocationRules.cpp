#include "LocationRules.h"

#include <QFile>
#include <QSaveFile>
#include <QStringView>

#include <algorithm>
#include <optional>

#include "platform/Errors.h"
#include "platform/FixedPaths.h"
#include "platform/Machine.h"
#include "settings/IniFile.h"

namespace {

// Whether `part` occurs in `text` at `at`. Compared here rather than with the string search
// functions, which do not all find a U+0000 (one reports it at the end of every text).
bool OccursAt(QStringView text, qsizetype at, QStringView part) {
    return at >= 0 && at + part.size() <= text.size() && text.sliced(at, part.size()) == part;
}

}  // namespace

bool Contem(const QString& part, const QString& text) {
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (OccursAt(text, at, part)) {
            return true;
        }
    }
    return false;
}

QString SubstituiTodos(const QString& text, const QString& oldText, const QString& newText) {
    if (oldText.isEmpty() || oldText == newText) {
        return text;
    }
    if (Contem(oldText, newText)) {
        // Replacing again would never run out of occurrences: each one of the text as given is
        // replaced once, from the left.
        QString once;
        for (qsizetype at = 0; at < text.size();) {
            if (OccursAt(text, at, oldText)) {
                once += newText;
                at += oldText.size();
            } else {
                once += text.at(at++);
            }
        }
        return once;
    }
    // The rightmost occurrence first, again and again, so that occurrences that overlap or that
    // a replacement makes are replaced too. The next one can start no further right than the
    // last character of the replacement.
    QString result = text;
    qsizetype at = result.size() - oldText.size();
    while (at >= 0) {
        if (OccursAt(result, at, oldText)) {
            result.replace(at, oldText.size(), newText);
            at = std::min(at + newText.size() - 1, result.size() - oldText.size());
        } else {
            --at;
        }
    }
    return result;
}

DatabaseLocation SeparaLocalBanco(const QString& location, const QString& computerName) {
    const qsizetype colon = ServerColon(location);
    if (colon < 0) {
        return {computerName, location};
    }
    return {location.left(colon), location.mid(colon + 1)};
}

ChosenDatabase CaminhoParaLocal(const QString& fileName, const QString& computerName) {
    QString copy = fileName;
    QString server = computerName;
    const QString twoBackslashes = QStringLiteral("\\\\");
    if (copy.startsWith(twoBackslashes)) {
        copy.remove(0, 2);
        const qsizetype backslash = copy.indexOf(QLatin1Char('\\'));
        if (backslash >= 0) {
            const QString host = copy.left(backslash);
            if (host.size() == 1) {
                // A one-letter host is taken for a drive letter: the copy keeps it.
                server = computerName;
            } else {
                server = host;
                copy = copy.mid(backslash + 1);
                if (copy.indexOf(QLatin1Char('\\')) == 1) {
                    copy.insert(1, QLatin1Char(':'));  // share "C" becomes drive "C:"
                } else if (!copy.startsWith(QLatin1Char('\\'))) {
                    copy.prepend(QLatin1Char('\\'));
                }
            }
        }
    }
    if (DenotesComputer(server, computerName)) {
        return {copy, server};
    }
    return {server + QLatin1Char(':') + copy, server};
}

QString DatabaseBoxText(const QString& nomeServidor, const QString& caminhoBanco,
                        const QString& computerName) {
    if (DenotesComputer(nomeServidor, computerName)) {
        return caminhoBanco;
    }
    return nomeServidor + QLatin1Char(':') + caminhoBanco;
}

QString InitialDatabaseDialogName(const QString& nomeServidor, const QString& caminhoBanco,
                                  const QString& computerName) {
    if (DenotesComputer(nomeServidor, computerName)) {
        return caminhoBanco;
    }
    return QStringLiteral("\\\\") + nomeServidor + QLatin1Char('\\') +
           SubstituiTodos(caminhoBanco, QStringLiteral(":"), QString());
}

QString FolderOf(const QString& fileName) {
    for (qsizetype i = fileName.size() - 1; i >= 0; --i) {
        const QChar c = fileName.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('/')) {
            return fileName.left(i + 1);
        }
    }
    return {};
}

QString BackupFolderFile() {
    return QStringLiteral("CaminhoBckp.ini");
}

QString BackupPrefix(const QString& currentFolder, const QString& productFolder) {
    // On Windows the folder was upper-cased, which changed nothing there; Linux file names are
    // case-sensitive, so the folder is used as it is.
    QString folder = currentFolder.trimmed();
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) &&
        !folder.endsWith(QLatin1Char('\\'))) {
        folder += QLatin1Char('/');
    }
    std::optional<QString> line;
    try {
        line = ReadFirstLine(folder + BackupFolderFile());
    } catch (const EInOutError&) {
        // Only a proposal: a file that cannot be read gives the default, as a missing one does.
    }
    if (!line) {
        return FixedPaths::DefaultBackupPrefix(productFolder);
    }
    return *line + QStringLiteral("Quorvex_");
}

QString ProposedBackupName(const QString& currentFolder, const QString& productFolder,
                           const QDate& today) {
    return BackupPrefix(currentFolder, productFolder) +
           today.toString(QStringLiteral("yyyy_MM_dd")) + QStringLiteral(".gbk");
}

void GravaPastaBackup(const QString& fileName, const QString& programFolder) {
    // Written to a new file that replaces the old one only when it is complete, so a failure
    // leaves the earlier folder in place.
    QSaveFile file(FixedPaths::WithSlash(programFolder) + BackupFolderFile());
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    // A text line as the program has always written it: CR LF.
    file.write(FolderOf(fileName).toUtf8() + "\r\n");
    file.commit();
}

QString DatabaseCopyTarget(const QString& databasePath, const QString& backupPath) {
    // Both dots are looked for in the file names only: folders such as /var/lib/firebird/3.0 or
    // /home/ana/.copias hold dots too.
    const QString databaseName = databasePath.mid(FolderOf(databasePath).size());
    const qsizetype databaseDot = databaseName.indexOf(QLatin1Char('.'));
    const QString extension =
        databaseDot >= 0 ? databaseName.mid(databaseDot + 1, 3) : databaseName.left(3);
    const qsizetype backupNameStart = FolderOf(backupPath).size();
    const qsizetype backupDot = backupPath.indexOf(QLatin1Char('.'), backupNameStart);
    // A backup name without a dot still gets its copy beside it, not in the current directory.
    const QString stem =
        backupDot >= 0 ? backupPath.left(backupDot + 1) : backupPath + QLatin1Char('.');
    return stem + extension;
}
