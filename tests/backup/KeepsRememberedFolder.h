#pragma once
// Shared by the window's tests.

#include <QByteArray>
#include <QFile>
#include <QString>

#include "platform/FixedPaths.h"

// The window remembers the backup folder beside the program (here the test's own folder) whenever
// the focus leaves the backup file box; a test leaves that file as it found it.
class KeepsRememberedFolder {
public:
    KeepsRememberedFolder()
        : path_(FixedPaths::ProgramFolder() + QStringLiteral("CaminhoBckp.ini")) {
        QFile file(path_);
        if (file.open(QIODevice::ReadOnly)) {
            earlier_ = file.readAll();
        }
    }
    ~KeepsRememberedFolder() {
        QFile file(path_);
        if (earlier_.isNull()) {
            file.remove();
        } else if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(earlier_);
        }
    }
    KeepsRememberedFolder(const KeepsRememberedFolder&) = delete;
    KeepsRememberedFolder& operator=(const KeepsRememberedFolder&) = delete;

private:
    QString path_;
    QByteArray earlier_;
};
