#pragma once
// What the tests of a replace by a swap of files look at: the names a replace leaves beside the
// target, whether the server still holds a file open, and whether every database a message names
// is whole.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "jobs/DatabaseState.h"
#include "services/IBIntf.h"
#include "services/IBServices.h"
#include "support/Firebird.h"

namespace fbtest {

// Scratch databases and old databases under a second name, in `folder`.
inline QStringList LeftBeside(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.verificacao-*"), QStringLiteral("*.antigo-*")},
                                  QDir::Files | QDir::System);
}

// Whether a process of the server has the file at `path` open (by its identity, whatever its
// name); false when the processes cannot be looked into.
inline bool ServerHoldsOpen(const QString& path) {
    struct stat file {};
    if (stat(QFile::encodeName(path).constData(), &file) != 0) {
        return false;
    }
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "firebird") {
            continue;
        }
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
            struct stat open {};
            if (stat(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), &open) == 0 &&
                open.st_dev == file.st_dev && open.st_ino == file.st_ino) {
                return true;
            }
        }
    }
    return false;
}

// Brings a database that a failed replace left shut down back online (it may be online already).
inline void BringOnline(ClientBinding& client, const QString& path) {
    TIBOnlineService online(client);
    online.Params().SetValue(QStringLiteral("user_name"), User());
    online.Params().SetValue(QStringLiteral("password"), Password());
    online.DatabaseName = path;
    try {
        online.SetActive(true);
        online.StartAction();
        while (!online.OutputEnded()) {
            online.ReadOutputLine();
        }
    } catch (const Exception&) {
        // Refused for a database that is online already.
    }
}

// Every database a replace's message names, by the forms below, holds the rows it should: the
// target left unchanged its own, the restored ones the backup's. At least one is named. Returns
// the names found.
inline QStringList ExpectWholeWhereSaid(ClientBinding& client, const QString& message,
                                        int backupRows, int targetRows) {
    const struct {
        const char* pattern;
        bool restored;
    } forms[] = {
        {"O banco de dados existente (\\S+) não foi alterado", false},
        {"O banco de dados anterior está em (\\S+?)[,.](?:\\s|$)", false},
        {"O banco de dados (\\S+) já é o restaurado", true},
        {"Uma cópia completa e verificada do backup está em (\\S+?)\\.(?:\\s|$)", true},
    };
    QStringList named;
    for (const auto& form : forms) {
        const QRegularExpressionMatch m =
            QRegularExpression(QString::fromUtf8(form.pattern)).match(message);
        if (!m.hasMatch()) {
            continue;
        }
        const QString path = m.captured(1);
        named << path;
        BringOnline(client, path);
        EXPECT_EQ(CountRows(path), form.restored ? backupRows : targetRows)
            << path.toStdString() << "\n"
            << message.toStdString();
    }
    EXPECT_FALSE(named.isEmpty()) << message.toStdString();
    return named;
}

}  // namespace fbtest
