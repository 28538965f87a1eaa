/*
 * Gives each fixed path from constants, two of them overridable through environment variables;
 * folder results pass through WithSlash, so callers can append file names directly.
 */
#include "FixedPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace FixedPaths {

namespace {

// An unset variable and one set to an empty text both give the fallback.
QString FromEnvironment(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

}  // namespace

QString WithSlash(QString folder) {
    // Only a missing slash is added: "/a" becomes "/a/", "/a/" stays as it is, and an empty folder
    // stays empty rather than becoming the root.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return folder;
}

QString ProductFolder() {
    return WithSlash(FromEnvironment("VARDENIX_DIR", QStringLiteral("/var/opt/vardenix/")));
}

QString DefaultBackupPrefix(const QString& productFolder) {
    return WithSlash(productFolder) + QStringLiteral("Quorvex_");
}

QString ToolScript(const QString& productFolder) {
    return WithSlash(productFolder) + QStringLiteral("svcjob.sh");
}

QString Gbak() {
    return QStringLiteral("/usr/bin/gbak");
}

QString Gfix() {
    return QStringLiteral("/usr/bin/gfix");
}

QString Isql() {
    return QStringLiteral("/usr/bin/isql-fb");
}

QString ServiceTool() {
    return QStringLiteral("/etc/init.d/firebird3.0");
}

QStringList ServiceStopArguments() {
    return {QStringLiteral("stop")};
}

QStringList ServiceStartArguments() {
    return {QStringLiteral("start")};
}

QString ClientLibrary() {
    return FromEnvironment("QUORVEX_FBCLIENT", DefaultClientLibrary());
}

QString DefaultClientLibrary() {
    return QStringLiteral("libfbclient.so.2");
}

QStringList TerminalEmulators() {
    return {QStringLiteral("x-terminal-emulator"), QStringLiteral("xterm")};
}

QString Shell() {
    return QStringLiteral("/bin/sh");
}

QString ProgramFolder() {
    // Without an application object, the folder comes from resolving the process's own executable
    // link and dropping its last section, the file name.
    if (QCoreApplication::instance() != nullptr) {
        return WithSlash(QCoreApplication::applicationDirPath());
    }
    return WithSlash(QFileInfo(QStringLiteral("/proc/self/exe"))
                         .canonicalFilePath()
                         .section(QLatin1Char('/'), 0, -2));
}

QString CurrentDirectory() {
    return QDir::currentPath();
}

}  // namespace FixedPaths
