// quorvex-svc check as a monitor runs it: the real program, without credentials, after a real
// backup on the server; a changed byte or size of the newest backup fails it; its arguments and
// its JSON. What the check job decides is proved in tests/jobs/CheckJobTest.
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "jobs/BackupCounts.h"
#include "server/CliRun.h"
#include "support/Fakes.h"
#include "support/Firebird.h"
#include "support/SvcProcess.h"

namespace {

// Holds one finished run's exit code and decoded output streams so callers can assert on each
// separately.
struct ProgramRun {
    int code = -1;
    QString out;
    QString err;
};

// The installed program's way: a process of its own, with no credentials in its environment.
ProgramRun Program(const QStringList& arguments, bool withCredentials = false) {
    // Waits up to 300000 ms, since this helper also runs a backup with --verify; a timeout is
    // recorded as a failure, and whatever output exists is still returned.
    QProcess p;
    fbtest::StartSvc(p, arguments, withCredentials);
    EXPECT_TRUE(p.waitForFinished(300000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Rewrites the file in place through one open handle: read everything, change it in memory,
// truncate, write back, so the path stays the same.
void ChangeFile(const QString& path, const std::function<void(QByteArray&)>& change) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    change(bytes);
    file.resize(0);
    file.seek(0);
    file.write(bytes);
}

// Parses stdout as JSON and also requires exactly one line ending in a newline; a parse error
// fails the test, and whatever object the parse produced is still returned.
QJsonObject JsonOf(const QString& out) {
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QLatin1Char('\n')) && out.count(QLatin1Char('\n')) == 1)
        << "one line: " << out.toStdString();
    return json.object();
}

}  // namespace

TEST(SvcCheck, AfterARealBackupTheNewestIsProvenIntactAndAChangedByteFails) {
    REQUIRE_FIREBIRD();
    fbtest::ServerFolder folder;
    const QString database = folder.File(QStringLiteral("check.fdb"));
    fbtest::CreateDatabase(database, 300);
    // The {date} placeholder names a series rather than one file; the program expands it for the
    // backup's day.
    const QString series = folder.File(QStringLiteral("Check_{date}.gbk"));
    const ProgramRun backup =
        Program({QStringLiteral("backup"), database, series, QStringLiteral("--verify")}, true);
    ASSERT_EQ(backup.code, 0) << backup.err.toStdString();
    const QStringList made = fbtest::FilesLike(folder.Path(), QStringLiteral(".gbk"));
    ASSERT_EQ(made.size(), 2) << made.join(QLatin1Char(' ')).toStdString();  // and its counts
    // Keeps only the name ending in .gbk, the backup itself rather than its counts file.
    const QString file = folder.File(made.filter(QRegularExpression(QStringLiteral("\\.gbk$")))[0]);

    // The backup the server wrote here has its hash recorded.
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    // Hashes the bytes the server wrote; the counts file must record the same SHA-256, as
    // lowercase hex from toHex.
    const QByteArray sha = QCryptographicHash::hash(read.readAll(), QCryptographicHash::Sha256);
    read.close();
    const std::optional<BackupCounts> counts = ReadBackupCounts(CountsFileFor(file));
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->sha256, QString::fromLatin1(sha.toHex()));

    const ProgramRun good = Program({QStringLiteral("check"), series});
    EXPECT_EQ(good.code, 0) << good.err.toStdString();
    // One stdout line: the file name, an age under one hour, and the proven and intact verdicts.
    EXPECT_TRUE(good.out.contains(QRegularExpression(QStringLiteral(
        "^quorvex-svc check: Check_\\d{4}_\\d\\d_\\d\\d\\.gbk, 0\\.\\d h, provado, íntegro\\n$"))))
        << good.out.toStdString();
    EXPECT_EQ(good.err, QString());

    const ProgramRun json = Program({QStringLiteral("check"), series, QStringLiteral("--json")});
    EXPECT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonObject facts = JsonOf(json.out);
    EXPECT_EQ(facts[QLatin1String("file")].toString(), file);
    // The JSON time is the recorded backup time in UTC, ISO format.
    EXPECT_EQ(facts[QLatin1String("time")].toString(), counts->time.toUTC().toString(Qt::ISODate));
    EXPECT_LT(facts[QLatin1String("age_hours")].toDouble(), 1.0);
    // No --max-age was given, so this is the check's default limit.
    EXPECT_EQ(facts[QLatin1String("max_age_hours")].toDouble(), 26.0);
    EXPECT_TRUE(facts[QLatin1String("proven")].toBool());
    EXPECT_TRUE(facts[QLatin1String("intact")].toBool());
    EXPECT_EQ(facts[QLatin1String("size")].toInteger(), QFileInfo(file).size());
    EXPECT_TRUE(facts[QLatin1String("sha256_checked")].toBool());
    EXPECT_TRUE(facts[QLatin1String("ok")].toBool());
    EXPECT_TRUE(facts[QLatin1String("reason")].isNull());

    struct Case {
        const char* what;
        std::function<void(QByteArray&)> change;
        const char* reason;
    };
    // Each case breaks the file one way: XOR with 0x20 flips one bit of the middle byte and keeps
    // the size, so only the hash can catch it, while one added zero byte changes the size.
    const Case cases[] = {
        {"one byte changed",
         [](QByteArray& b) { b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x20); },
         "NÃO íntegro; FALHOU: o SHA-256 do arquivo"},
        {"one byte added", [](QByteArray& b) { b += '\0'; }, "NÃO íntegro; FALHOU: tem "},
    };
    QFile original(file);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The intact bytes are kept so each case can be undone after it runs.
    const QByteArray bytes = original.readAll();
    original.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChangeFile(file, c.change);
        const ProgramRun bad = Program({QStringLiteral("check"), series});
        // A failed check in line mode writes nothing to stdout; its reason goes to stderr.
        EXPECT_EQ(bad.code, 1);
        EXPECT_EQ(bad.out, QString());
        EXPECT_TRUE(bad.err.contains(QString::fromUtf8(c.reason))) << bad.err.toStdString();
        const ProgramRun badJson =
            Program({QStringLiteral("check"), series, QStringLiteral("--json")});
        EXPECT_EQ(badJson.code, 1);
        const QJsonObject badFacts = JsonOf(badJson.out);
        EXPECT_FALSE(badFacts[QLatin1String("ok")].toBool());
        EXPECT_FALSE(badFacts[QLatin1String("intact")].toBool());
        EXPECT_FALSE(badFacts[QLatin1String("reason")].toString().isEmpty());
        // Restores the intact bytes so the next case changes only one thing, and the final check
        // must pass again.
        ChangeFile(file, [&](QByteArray& b) { b = bytes; });
    }
    EXPECT_EQ(Program({QStringLiteral("check"), series}).code, 0);
}

// Bad arguments end with 2 and the usage hint; the check of nothing with 1 and its reason, as a
// line or as JSON. None of it reaches a server.
TEST(SvcCheck, ArgumentsAndAnEmptySeries) {
    // A fresh empty directory, so the series has no backups at all.
    QTemporaryDir dir;
    const QString series = dir.filePath(QStringLiteral("Q_{date}.gbk"));
    // A fixed clock makes the expanded series name in the expected messages predictable.
    const FixedClock clock(QDateTime(QDate(2026, 12, 2), QTime(5, 12), Qt::UTC));
    fbtest::RealClient client;
    // Prepends the check command so each case lists only its own arguments.
    auto cli = [&](QStringList arguments) {
        arguments.prepend(QStringLiteral("check"));
        return RunCli(client, arguments, false, nullptr, clock);
    };
    // Each must be a usage error: no series, two series, --max-age missing, zero, negative, not a
    // number, in exponent form or given twice, --verify, or an unknown placeholder in the series.
    const QStringList bad[] = {
        {},
        {series, series},
        {series, QStringLiteral("--max-age")},
        {series, QStringLiteral("--max-age"), QStringLiteral("0")},
        {series, QStringLiteral("--max-age"), QStringLiteral("-3")},
        {series, QStringLiteral("--max-age"), QStringLiteral("soon")},
        {series, QStringLiteral("--max-age"), QStringLiteral("1e3")},
        {series, QStringLiteral("--max-age"), QStringLiteral("2"), QStringLiteral("--max-age"),
         QStringLiteral("3")},
        {series, QStringLiteral("--verify")},
        {dir.filePath(QStringLiteral("Q_{data}.gbk"))},
    };
    for (const QStringList& arguments : bad) {
        const CliRun run = cli(arguments);
        // Exit code 2 with a pointer to the help text and nothing on stdout.
        EXPECT_EQ(run.code, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("quorvex-svc --help")))
            << run.err.toStdString();
        EXPECT_EQ(run.out, QString());
    }

    // 1.5 shows that fractional hours are accepted; with no backups the result is exit 1 and
    // exactly one reason line on stderr.
    const CliRun none = cli({series, QStringLiteral("--max-age"), QStringLiteral("1.5")});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out, QString());
    EXPECT_EQ(none.err, QStringLiteral("quorvex-svc check: nenhum backup completo da série "
                                       "Q_2026_12_02.gbk em %1\n")
                            .arg(dir.path()));
    // In JSON mode the same empty result has a null file, the expanded series path, and a
    // non-empty reason.
    const CliRun json = cli({series, QStringLiteral("--json")});
    EXPECT_EQ(json.code, 1);
    const QJsonObject facts = JsonOf(json.out);
    EXPECT_TRUE(facts[QLatin1String("file")].isNull());
    EXPECT_EQ(facts[QLatin1String("series")].toString(),
              dir.filePath(QStringLiteral("Q_2026_12_02.gbk")));
    EXPECT_FALSE(facts[QLatin1String("ok")].toBool());
    EXPECT_TRUE(facts[QLatin1String("reason")].toString().contains(QStringLiteral("nenhum")));
}
