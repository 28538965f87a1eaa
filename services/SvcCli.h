#pragma once
// The command-line front end to the service components, for scripts and scheduled jobs.

#include <QStringList>

#include <cstdio>

// Runs the command line (without the program name); returns the process exit code.
int RunSvcCli(const QStringList& arguments, FILE* out, FILE* err);

QString SvcCliUsage();
