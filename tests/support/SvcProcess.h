#pragma once
// The programs of this build run as a user runs them, and a database whose backup can be held
// mid-way.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace fbtest {

// A database with a hundred small tables besides ITEMS (`rows` rows). Its verbose backup prints
// thousands of lines, and the server waits while nobody reads them: a backup of it stays mid-way
// for as long as its reader stops reading.
void CreateTalkativeDatabase(const QString& path, int rows = 500);

// A program of this build (build/bin).
QString BuildProgram(const QString& name);

// Starts quorvex-svc with the arguments; the user and password come from ISC_USER and
// ISC_PASSWORD unless `withCredentials` is false.
void StartSvc(QProcess& process, const QStringList& arguments, bool withCredentials = true);

// Reads the process's standard output until a line holds `needle`; false when the process ends
// or `ms` pass first. What was read is added to `seen`.
bool WaitForOutput(QProcess& process, const QString& needle, QByteArray& seen, int ms = 30000);

// Stops and resumes a process (SIGSTOP, SIGCONT).
void Pause(const QProcess& process);
void Resume(const QProcess& process);

// Sends a signal.
void Signal(const QProcess& process, int signal);

// The files of a folder whose names hold `part`.
QStringList FilesLike(const QString& folder, const QString& part);

}  // namespace fbtest
