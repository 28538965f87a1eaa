#pragma once
// quorvex-svc's actions: each reads its own arguments, runs its job and shows the job's result in
// words and an exit status.

#include <QStringList>

#include <cstdio>

#include "app/SvcArguments.h"

class ClientBinding;
class Clock;

// What every action works with.
struct SvcContext {
    ClientBinding& client;  // what every service and database call goes through
    const Clock& clock;     // dates names and log lines
    CliSettings settings;
    FILE* out;
    FILE* err;
};

// Each takes the arguments after the action's name (from `start`) and returns the exit status;
// bad arguments raise UsageError, errors the job lets pass raise as the client's errors do.
int BackupAction(const SvcContext& c, const QStringList& args, int start);
int VerifyAction(const SvcContext& c, const QStringList& args, int start);
int RestoreAction(const SvcContext& c, const QStringList& args, int start);
int ValidateAction(const SvcContext& c, const QStringList& args, int start);
int SweepAction(const SvcContext& c, const QStringList& args, int start);
// Reads files on this computer only: never attaches, needs no credentials.
int CheckAction(const SvcContext& c, const QStringList& args, int start);
