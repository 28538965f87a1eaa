// quorvex-svc: the service actions from the command line.
#include <QCoreApplication>

#include <chrono>
#include <cstdio>

#include "app/SvcCli.h"
#include "app/VersionOption.h"
#include "platform/Clock.h"
#include "platform/StopSignals.h"
#include "platform/Text.h"
#include "services/IBIntf.h"

int main(int argc, char** argv) {
    if (AsksVersion(argc, argv)) {
        return PrintVersion("quorvex-svc");
    }
    // Before any thread exists and before the client library is loaded.
    StopSignals::Block();
    // Before anything else reads argv: the password leaves the process list.
    const QStringList arguments = TakeArguments(argc, argv);
    QCoreApplication app(argc, argv);
    UseUtf8CharacterType();
    ClientBinding& client = ProcessClientBinding();
    int code = 0;
    {
        // A stop signal cuts the server connections: the action in hand fails at once and
        // cleans up as any failure does. What cannot be cut short (a read from a pipe) is
        // ended after the grace period.
        const StopSignalWatcher watcher([&client](int) { client.ShutdownConnections(); },
                                        std::chrono::seconds(5));
        code = RunSvcCli(client, SystemClock(), arguments, stdout, stderr);
    }
    if (const int signal = StopSignals::Received(); signal != 0) {
        const QByteArray name = StopSignals::Name(signal).toUtf8();
        std::fprintf(stderr, "quorvex-svc: interrompido pelo sinal %s.\n", name.constData());
        code = StopSignals::ExitStatus(signal);
    }
    client.Release();
    return code;
}
