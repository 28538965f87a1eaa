// quorvex-svc's manual page and its --help say the same: the same options and the same actions.
// When an option or an action is added to one, this says what the other lacks. The page is
// also well-formed troff, as man shows it.
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

#include "package/ProgramRun.h"
#include "support/Files.h"
#include "support/SvcProcess.h"

namespace {

const QString PageSource = QStringLiteral(QUORVEX_SOURCE_DIR "/doc/quorvex-svc.1.in");
const QString PageBuilt = QStringLiteral(QUORVEX_PAGES_DIR "/quorvex-svc.1");

// Answered by the program's entry before the front end sees the arguments: the page documents
// them, the usage text may leave them out.
const QSet<QString> EntryOptions = {QStringLiteral("--version")};

QString Help() {
    const ProgramRun run =
        RunProgram(fbtest::BuildProgram(QStringLiteral("quorvex-svc")), {QStringLiteral("--help")});
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    return run.out;
}

// The page's text with troff's escapes for a hyphen, for fonts and for nothing taken out, and
// without its comments.
QString PageText() {
    QString page = QString::fromUtf8(ReadFile(PageSource));
    EXPECT_FALSE(page.isEmpty()) << PageSource.toStdString();
    page.remove(
        QRegularExpression(QStringLiteral("^\\.\\\\\".*$"), QRegularExpression::MultilineOption));
    page.remove(QRegularExpression(QStringLiteral("\\\\f(\\[[A-Z]*\\]|\\([A-Z]{2}|[A-Z1-4])")));
    page.remove(QStringLiteral("\\&"));
    page.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    return page;
}

QSet<QString> Options(const QString& text) {
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z0-9-]*"));
    QSet<QString> found;
    for (const QRegularExpressionMatch& m : option.globalMatch(text)) {
        found.insert(m.captured());
    }
    return found;
}

// The text from the line `heading` to the next line that `end` matches.
QString Section(const QString& text, const QString& heading, const QRegularExpression& end) {
    const qsizetype start = text.indexOf(QLatin1Char('\n') + heading + QLatin1Char('\n'));
    if (start < 0) {
        return {};
    }
    const qsizetype body = start + heading.size() + 2;
    const QRegularExpressionMatch next = end.match(text, body);
    return text.mid(body, next.hasMatch() ? next.capturedStart() - body : -1);
}

// --help's actions: the names at the start of the lines under "Actions:".
QSet<QString> HelpActions(const QString& help) {
    static const QRegularExpression name(QStringLiteral("^  ([a-z]+) "),
                                         QRegularExpression::MultilineOption);
    QSet<QString> found;
    const QString section =
        Section(help, QStringLiteral("Actions:"), QRegularExpression(QStringLiteral("\n\n")));
    for (const QRegularExpressionMatch& m : name.globalMatch(section)) {
        found.insert(m.captured(1));
    }
    return found;
}

// The page's actions: the tags of the paragraphs under ".SH ACTIONS".
QSet<QString> PageActions(const QString& page) {
    static const QRegularExpression tag(QStringLiteral("^\\.TP\\n\\.B ([a-z]+)$"),
                                        QRegularExpression::MultilineOption);
    QSet<QString> found;
    const QString section =
        Section(page, QStringLiteral(".SH ACTIONS"),
                QRegularExpression(QStringLiteral("^\\.SH "), QRegularExpression::MultilineOption));
    for (const QRegularExpressionMatch& m : tag.globalMatch(section)) {
        found.insert(m.captured(1));
    }
    return found;
}

std::string Listed(QSet<QString> names) {
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    return sorted.join(QLatin1Char(' ')).toStdString();
}

}  // namespace

TEST(ManPage, HasEveryOptionOfHelpAndNoOther) {
    const QSet<QString> help = Options(Help());
    const QSet<QString> page = Options(PageText());
    ASSERT_TRUE(help.contains(QStringLiteral("--password-file"))) << Listed(help);

    EXPECT_EQ(Listed(page - EntryOptions - help), "")
        << "in the manual page " << PageSource.toStdString() << " but not in --help";
    EXPECT_EQ(Listed(help - page), "")
        << "in --help but not in the manual page " << PageSource.toStdString();
    EXPECT_EQ(Listed(EntryOptions - page), "") << "not in the manual page";
}

TEST(ManPage, HasEveryActionOfHelpAndNoOther) {
    const QSet<QString> help = HelpActions(Help());
    const QSet<QString> page = PageActions(PageText());
    ASSERT_TRUE(help.contains(QStringLiteral("backup"))) << Listed(help);

    EXPECT_EQ(Listed(page), Listed(help))
        << "the actions of " << PageSource.toStdString() << " (ACTIONS) and of --help";
}

TEST(ManPage, ShowsWithoutWarnings) {
    // As lintian and man read it: groff's warnings of every kind, UTF-8 output.
    QProcess groff;
    groff.start(QStringLiteral("groff"),
                {QStringLiteral("-man"), QStringLiteral("-ww"), QStringLiteral("-z"),
                 QStringLiteral("-Tutf8"), PageBuilt});
    ASSERT_TRUE(groff.waitForFinished(30000)) << groff.errorString().toStdString();
    EXPECT_EQ(groff.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(groff.readAllStandardError()), QString());
}
