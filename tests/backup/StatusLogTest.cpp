#include <QPlainTextEdit>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <vector>

#include "backup/BackupTestHelpers.h"
#include "backup/StatusLog.h"

namespace {

// The progress line's states, as the user reads them.
const QString P0 = QStringLiteral("Processando dados");
const QString P1 = QStringLiteral("Processando dados...");
const QString P2 = QStringLiteral("Processando dados......");
const QString P3 = QStringLiteral("Processando dados.........");

class StatusLogTest : public ::testing::Test {
protected:
    QPlainTextEdit edit;
    PlainTextLogPane pane{&edit};
};

TEST_F(StatusLogTest, EmptyLinesCountAsLinesAndReplacingTouchesOneLine) {
    pane.Append(QString());
    pane.Append(QStringLiteral("b"));
    pane.Append(QString());
    EXPECT_EQ(Lines(pane), (QStringList{QString(), QStringLiteral("b"), QString()}));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("\nb\n"));

    pane.SetLine(1, QStringLiteral("novo texto"));
    EXPECT_EQ(Lines(pane), (QStringList{QString(), QStringLiteral("novo texto"), QString()}));
    pane.SetLine(5, QStringLiteral("fora"));
    EXPECT_EQ(pane.Count(), 3);
    EXPECT_EQ(pane.Line(7), QString());

    pane.Clear();
    EXPECT_EQ(pane.Count(), 0);
    EXPECT_EQ(edit.toPlainText(), QString());
    pane.Append(QStringLiteral("x"));
    EXPECT_EQ(Lines(pane), QStringList{QStringLiteral("x")});
}

TEST_F(StatusLogTest, OpenLogWritesHeaderAndEmptyLineThenPumps) {
    pane.Append(QStringLiteral("antigo"));
    int pumps = 0;
    OpenLog(pane, QStringLiteral("Iniciando backup..."), [&] { ++pumps; });
    EXPECT_EQ(Lines(pane), (QStringList{QStringLiteral("Iniciando backup..."), QString()}));
    EXPECT_EQ(pumps, 1);
}

TEST_F(StatusLogTest, ProgressLineCyclesOnLineTwoOnly) {
    OpenLog(pane, QStringLiteral("h"), nullptr);
    const QString expected[] = {P1, P2, P3, P1, P2, P3, P1};
    for (const QString& state : expected) {
        AdvanceProgress(pane);
        EXPECT_EQ(pane.Count(), 3);
        EXPECT_EQ(pane.Line(2), state);
    }
    // A line after it is never touched.
    pane.Append(P0);
    AdvanceProgress(pane);
    EXPECT_EQ(pane.Line(2), P2);
    EXPECT_EQ(pane.Line(3), P0);
}

TEST_F(StatusLogTest, ProgressLeavesOtherTextsAndShortLogsAlone) {
    AdvanceProgress(pane);  // empty log
    EXPECT_EQ(pane.Count(), 0);
    pane.Append(QStringLiteral("h"));
    AdvanceProgress(pane);
    EXPECT_EQ(Lines(pane), QStringList{QStringLiteral("h")});
    pane.Append(QString());
    pane.Append(QStringLiteral("processando dados..."));  // another case: no state
    AdvanceProgress(pane);
    EXPECT_EQ(pane.Line(2), QStringLiteral("processando dados..."));
}

// A started service action: its text lines, then the empty line that meets the end.
struct ScriptedOutput {
    explicit ScriptedOutput(QStringList textLines) : lines(std::move(textLines)) {
        lines << QString();
    }
    QString Read() { return lines.at(next++); }
    bool Ended() const { return next >= lines.size(); }
    QStringList lines;
    qsizetype next = 0;
};

struct LoopCase {
    const char* name;
    QStringList output;
    std::vector<bool> verbose;  // asked before each line; the last value holds on
    bool backupForm;
    QStringList expected;  // after the header lines
};

TEST_F(StatusLogTest, OutputLoopShowsLinesOrTheProgressLine) {
    const QString A = QStringLiteral("A"), B = QStringLiteral("B"), C = QStringLiteral("C"),
                  D = QStringLiteral("D");
    const LoopCase cases[] = {
        {"no lines, quiet", {}, {false}, false, {P1}},
        {"four lines, quiet", {A, B, C, D}, {false}, false, {P2}},
        {"four lines, quiet, backup", {A, B, C, D}, {false}, true, {P2}},
        {"verbose A B", {A, B}, {true}, false, {A, B, QString()}},
        {"verbose A B, backup", {A, B}, {true}, true, {A, B, QString()}},
        // Ticked halfway: the progress line stops where it was and the lines follow it...
        {"quiet then verbose", {A, B, C, D}, {false, false, true}, false, {P2, C, D, QString()}},
        // ...except in the backup, where it keeps cycling.
        {"quiet then verbose, backup",
         {A, B, C, D},
         {false, false, true},
         true,
         {P2, C, D, QString()}},
        // Cleared after the first line was shown: no progress line, later lines dropped.
        {"verbose then quiet", {A, B, C}, {true, false}, false, {A}},
        {"verbose then quiet, backup", {A, B, C}, {true, false}, true, {A}},
    };
    for (const LoopCase& c : cases) {
        OpenLog(pane, QStringLiteral("Iniciando..."), nullptr);
        ScriptedOutput output(c.output);
        size_t asked = 0;
        int pumps = 0;
        CopyServiceOutput(
            pane, [&] { return output.Read(); }, [&] { return output.Ended(); },
            [&] { return c.verbose.at(std::min(asked++, c.verbose.size() - 1)); }, [&] { ++pumps; },
            c.backupForm);
        QStringList expected{QStringLiteral("Iniciando..."), QString()};
        expected << c.expected;
        const QStringList actual = Lines(pane);
        EXPECT_EQ(actual, expected) << c.name;
        EXPECT_EQ(pumps, output.lines.size()) << c.name;
        EXPECT_EQ(asked, static_cast<size_t>(output.lines.size())) << c.name;
    }
}

TEST_F(StatusLogTest, QuietToVerboseMidwayFreezesOrCyclesByForm) {
    // Two quiet lines, then three verbose ones: frozen at P2 for a restore, P2 after five steps
    // for a backup; with one more verbose line the two forms part: P2 against P3.
    for (const bool backup : {false, true}) {
        OpenLog(pane, QStringLiteral("h"), nullptr);
        ScriptedOutput output({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                               QStringLiteral("4"), QStringLiteral("5")});
        int asked = 0;
        CopyServiceOutput(
            pane, [&] { return output.Read(); }, [&] { return output.Ended(); },
            [&] { return asked++ >= 2; }, nullptr, backup);
        EXPECT_EQ(pane.Line(2), backup ? P3 : P2) << backup;
        EXPECT_EQ(pane.Line(3), QStringLiteral("3"));
        EXPECT_EQ(pane.Count(), 7);
    }
}

TEST_F(StatusLogTest, ManyAppendsKeepOrderAndCount) {
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        pane.Append(QString::number(i));
    }
    EXPECT_EQ(pane.Count(), n);
    EXPECT_EQ(pane.Line(0), QStringLiteral("0"));
    EXPECT_EQ(pane.Line(n - 1), QString::number(n - 1));
    EXPECT_EQ(edit.document()->blockCount(), n);
    pane.SetLine(2, QStringLiteral("x"));
    EXPECT_EQ(pane.Line(2), QStringLiteral("x"));
    EXPECT_EQ(pane.Line(3), QStringLiteral("3"));
}

}  // namespace
