#pragma once
// The command-line front end to the service components, for scripts and scheduled jobs.

#include <QStringList>

#include <cstdio>

class ClientBinding;
class Clock;

// Runs the command line (without the program name) through `client`, dating names, counts and log
// lines by `clock`; returns the process exit code.
int RunSvcCli(ClientBinding& client, const Clock& clock, const QStringList& arguments, FILE* out,
              FILE* err);

// The arguments after the program name. The bytes of a password given on the command line
// (--password PASS, --password=PASS) are overwritten in argv, so that the process list
// (/proc/PID/cmdline, ps) no longer shows it; the list returned keeps it. Call it first in main,
// before anything else reads argv.
QStringList TakeArguments(int argc, char** argv);

QString SvcCliUsage();
