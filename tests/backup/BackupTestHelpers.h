#pragma once
// Small helpers shared by the backup layer's tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "backup/StatusLog.h"

// Every line of a status pane, first to last.
inline QStringList Lines(const LogPane& pane) {
    QStringList lines;
    for (int i = 0; i < pane.Count(); ++i) {
        lines << pane.Line(i);
    }
    return lines;
}

// A file's bytes; empty when it cannot be read.
inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
