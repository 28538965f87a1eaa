#include <QProcess>

#include <gtest/gtest.h>

#include "backup/ToolCommands.h"

namespace {

QStringList Split(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char('|'));
}

TEST(CommandRulesTest, BackupCommandKeepsEveryValueOneArgument) {
    const struct {
        bool ignore;
        QStringList expected;
    } cases[] = {
        {false, Split("/usr/bin/gbak|SRV@VOL:C:\\DADOS\\MEU BANCO.GDB|-user|SYSDBA|-password|"
                      "pa ss|-backup|/home/ana/minhas copias/x.gbk|-garbage_collect|"
                      "-transportable|-verify")},
        {true, Split("/usr/bin/gbak|SRV@VOL:C:\\DADOS\\MEU BANCO.GDB|-user|SYSDBA|-password|"
                     "pa ss|-backup|/home/ana/minhas copias/x.gbk|-garbage_collect|"
                     "-transportable|-verify|-ignore")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            BackupCommand(QStringLiteral("SRV@VOL"), QStringLiteral("C:\\DADOS\\MEU BANCO.GDB"),
                          QStringLiteral("SYSDBA"), QStringLiteral("pa ss"),
                          QStringLiteral("/home/ana/minhas copias/x.gbk"), c.ignore),
            c.expected);
    }
}

TEST(CommandRulesTest, RestoreCommandOverTheBoxes) {
    const struct {
        bool replace, inactive, noValidity, oneAtATime;
        const char* tail;  // after the target
    } cases[] = {
        {false, false, false, false, "-page_size|4096|-verbose"},
        {true, true, true, true, "-inactive|-no_validity|-one_at_a_time|-page_size|4096|-verbose"},
        {false, false, true, false, "-no_validity|-page_size|4096|-verbose"},
        {true, false, false, true, "-one_at_a_time|-page_size|4096|-verbose"},
    };
    for (const auto& c : cases) {
        QStringList expected = Split("/usr/bin/gbak|C:\\x y.gbk|-user|SYSDBA|-password|pw");
        expected << (c.replace ? QStringLiteral("-replace_database") : QStringLiteral("-create"))
                 << QStringLiteral("SRV@VOL:C:\\NOVO BANCO.GDB") << Split(c.tail);
        EXPECT_EQ(RestoreCommand(QStringLiteral("C:\\x y.gbk"), QStringLiteral("SYSDBA"),
                                 QStringLiteral("pw"), c.replace,
                                 QStringLiteral("SRV@VOL:C:\\NOVO BANCO.GDB"), c.inactive,
                                 c.noValidity, c.oneAtATime),
                  expected);
    }
}

TEST(CommandRulesTest, ValidateAndSweepCommandsOverTheBoxes) {
    const struct {
        bool ignore, full, noUpdate;
        const char* tail;
    } cases[] = {
        {false, false, false, ""},
        {true, true, true, "|-ignore|-full|-no_update"},
        {false, true, false, "|-full"},
        {false, false, true, "|-no_update"},
    };
    const QString head = QStringLiteral("|SRV@:/dados/base.fdb|-user|U|-password|P");
    for (const auto& c : cases) {
        EXPECT_EQ(
            ValidateCommand(QStringLiteral("SRV@"), QStringLiteral("/dados/base.fdb"),
                            QStringLiteral("U"), QStringLiteral("P"), c.ignore, c.full, c.noUpdate),
            QString(QStringLiteral("/usr/bin/gfix|-validate") + head + QString::fromUtf8(c.tail))
                .split(QLatin1Char('|')));
    }
    EXPECT_EQ(SweepCommand(QStringLiteral("SRV@"), QStringLiteral("/dados/base.fdb"),
                           QStringLiteral("U"), QStringLiteral("P"), false),
              QString(QStringLiteral("/usr/bin/gfix|-sweep") + head).split(QLatin1Char('|')));
    EXPECT_EQ(SweepCommand(QStringLiteral("SRV@"), QStringLiteral("/dados/base.fdb"),
                           QStringLiteral("U"), QStringLiteral("P"), true),
              QString(QStringLiteral("/usr/bin/gfix|-sweep") + head + QStringLiteral("|-ignore"))
                  .split(QLatin1Char('|')));
}

TEST(CommandRulesTest, GuardedRestoreTriesAScratchDatabaseBeforeReplacing) {
    const std::vector<ToolStep> plain =
        GuardedRestoreSteps(QStringLiteral("b.gbk"), QStringLiteral("U"), QStringLiteral("P"),
                            false, QStringLiteral("S@:/d/base.fdb"), true, false, false);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].command,
              RestoreCommand(QStringLiteral("b.gbk"), QStringLiteral("U"), QStringLiteral("P"),
                             false, QStringLiteral("S@:/d/base.fdb"), true, false, false));
    EXPECT_FALSE(plain[0].input.has_value());

    const std::vector<ToolStep> guarded =
        GuardedRestoreSteps(QStringLiteral("b.gbk"), QStringLiteral("U"), QStringLiteral("P"), true,
                            QStringLiteral("S@:/d/base.fdb"), true, false, true);
    ASSERT_EQ(guarded.size(), 3u);
    EXPECT_EQ(guarded[0].command,
              Split("/usr/bin/gbak|b.gbk|-user|U|-password|P|-replace_database|"
                    "S@:/d/base.fdb.verificacao|-inactive|-one_at_a_time|-page_size|4096|"
                    "-verbose"));
    // A trial that fails drops what it left of the scratch database.
    ASSERT_EQ(guarded[0].onFailure.size(), 1u);
    EXPECT_EQ(guarded[0].onFailure[0].command, guarded[1].command);
    EXPECT_EQ(guarded[0].onFailure[0].input, guarded[1].input);
    EXPECT_EQ(guarded[1].command,
              Split("/usr/bin/isql-fb|-user|U|-password|P|S@:/d/base.fdb.verificacao"));
    EXPECT_EQ(guarded[1].input, std::optional<QString>(QStringLiteral("DROP DATABASE;\n")));
    EXPECT_EQ(guarded[2].command,
              Split("/usr/bin/gbak|b.gbk|-user|U|-password|P|-replace_database|"
                    "S@:/d/base.fdb|-inactive|-one_at_a_time|-page_size|4096|-verbose"));
}

// Values that a shell would otherwise split, expand or run.
const QStringList Awkward = {
    QStringLiteral("a b"),
    QStringLiteral("$HOME"),
    QStringLiteral("x;touch pwned"),
    QStringLiteral("a&b|c"),
    QStringLiteral("it's"),
    QStringLiteral("\"q\""),
    QStringLiteral("`id`$(id)"),
    QStringLiteral("back\\slash"),
    QStringLiteral("*"),
    QStringLiteral("'"),
    QStringLiteral(""),
    QStringLiteral("ção é"),
    QStringLiteral("tab\there"),
    QStringLiteral("line\nbreak"),
    QStringLiteral("!#~"),
};

TEST(CommandRulesTest, ShellQuotingRoundTripsThroughTheShell) {
    for (const QString& value : Awkward) {
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("printf '%s' ") + ShellQuote(value)});
        ASSERT_TRUE(shell.waitForFinished(10000));
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), value) << value.toStdString();
    }
    EXPECT_EQ(ShellQuote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    EXPECT_EQ(ShellCommandLine({QStringLiteral("/usr/bin/gbak"), QStringLiteral("a b")}),
              QStringLiteral("'/usr/bin/gbak' 'a b'"));
}

TEST(CommandRulesTest, DisplayCommandQuotesOnlyWhereNeeded) {
    EXPECT_EQ(DisplayCommand({QStringLiteral("/usr/bin/gbak"), QStringLiteral("SRV@:/d/b.fdb"),
                              QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                              QStringLiteral("-password"), QStringLiteral("pa ss"),
                              QStringLiteral("-backup"), QStringLiteral("/cópias/x.gbk")}),
              QStringLiteral("/usr/bin/gbak SRV@:/d/b.fdb -user SYSDBA -password 'pa ss' -backup "
                             "/cópias/x.gbk"));
    // What the user reads is also what the shell would run.
    QStringList command{QStringLiteral("/usr/bin/printf"), QStringLiteral("%s|")};
    command << Awkward;
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), DisplayCommand(command)});
    ASSERT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()),
              Awkward.join(QLatin1Char('|')) + QLatin1Char('|'));
}

}  // namespace
