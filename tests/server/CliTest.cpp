// quorvex-svc's arguments: bad ones get a usage message and exit status 2, never a crash.
#include <gtest/gtest.h>

#include <cstdio>

#include "services/SvcCli.h"

namespace {

struct CliRun {
    int code;
    QString out;
    QString err;
};

QString ReadAll(FILE* f) {
    std::rewind(f);
    QByteArray text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, static_cast<qsizetype>(n));
    }
    return QString::fromUtf8(text);
}

CliRun Cli(const QStringList& arguments) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    CliRun run{RunSvcCli(arguments, out, err), ReadAll(out), ReadAll(err)};
    std::fclose(out);
    std::fclose(err);
    return run;
}

}  // namespace

TEST(SvcCli, HelpExplainsEveryAction) {
    const CliRun run = Cli({QStringLiteral("--help")});
    EXPECT_EQ(run.code, 0);
    for (const char* word : {"backup", "restore", "validate", "sweep", "--protocol", "ISC_USER",
                             "--replace", "--page-size", "--mend"}) {
        EXPECT_TRUE(run.out.contains(QLatin1String(word))) << word;
    }
}

TEST(SvcCli, BadArgumentsGetAUsageMessage) {
    const QStringList cases[] = {
        {},
        {QStringLiteral("--bogus")},
        {QStringLiteral("--server")},
        {QStringLiteral("--protocol"), QStringLiteral("spx"), QStringLiteral("sweep"),
         QStringLiteral("x")},
        {QStringLiteral("--protocol"), QStringLiteral("tcp"), QStringLiteral("sweep"),
         QStringLiteral("x")},
        {QStringLiteral("explode")},
        {QStringLiteral("backup"), QStringLiteral("only-one")},
        {QStringLiteral("sweep"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("sweep"), QStringLiteral("a"), QStringLiteral("--full")},
        {QStringLiteral("restore"), QStringLiteral("f"), QStringLiteral("d"),
         QStringLiteral("--page-size")},
        {QStringLiteral("restore"), QStringLiteral("f"), QStringLiteral("d"),
         QStringLiteral("--page-size"), QStringLiteral("big")},
    };
    for (const QStringList& arguments : cases) {
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.code, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("quorvex-svc --help")))
            << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}
