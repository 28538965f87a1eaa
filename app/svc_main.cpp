// quorvex-svc: the service actions from the command line.
#include <QCoreApplication>

#include <cstdio>

#include "services/IBIntf.h"
#include "services/SvcCli.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const int code = RunSvcCli(arguments, stdout, stderr);
    ReleaseClientLibrary();
    return code;
}
