// --version of both programs: the project's version, printed without a display, a client
// library or settings files, and nothing else done.
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "package/ProgramRun.h"
#include "support/Printers.h"
#include "support/SvcProcess.h"

TEST(Version, BothProgramsPrintTheProjectVersionAndEnd) {
    // No display of any kind, and a client library that does not exist: the window program
    // would abort without a display, and either would fail on the library, if it went further.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QLatin1String(name));
    }
    environment.insert(QStringLiteral("QUORVEX_FBCLIENT"), QStringLiteral("/nonexistent/lib.so"));
    // Settings files would be read from the current directory: an empty one shows none is needed.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    struct Case {
        const char* program;
        QStringList arguments;
    };
    const Case cases[] = {
        {"quorvex-svc", {QStringLiteral("--version")}},
        // Wherever it stands, and before an action is run or its arguments are checked.
        {"quorvex-svc", {QStringLiteral("sweep"), QStringLiteral("--version")}},
        {"quorvex-backup", {QStringLiteral("--version")}},
    };
    for (const Case& c : cases) {
        const QString program = QLatin1String(c.program);
        SCOPED_TRACE(c.program);
        const ProgramRun run =
            RunProgram(fbtest::BuildProgram(program), c.arguments, environment, folder.path());
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, program + QStringLiteral(" " QUORVEX_VERSION "\n"));
        EXPECT_EQ(run.err, QString());
    }
}
