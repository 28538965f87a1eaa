// The progress line: drawn over itself on a real terminal (a pseudo-terminal here), throttled,
// cut to the terminal's width, and absent when the stream is a file or a pipe.
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "jobs/TerminalProgress.h"
#include "support/Printers.h"
#include "support/Terminal.h"

namespace {

using fbtest::Terminal;

// The erase-to-end-of-line sequence that ends every draw, so that a shorter line leaves nothing of
// the longer one drawn before it.
const QString Clear = QStringLiteral("\x1b[K");

}  // namespace

// The elapsed time is h:mm:ss, cut down to whole seconds: 83000 ms gives 0:01:23, 999 ms gives
// 0:00:00, and 36000000 ms gives 10:00:00 with the hours unpadded. An unknown total shows the done
// count alone. An empty activity drops its two spaces. Width 30 cuts to 30 characters. Control
// characters become '?'.
TEST(TerminalProgress, LineFormat) {
    struct Case {
        const char* activity;
        int done;
        std::optional<int> total;
        qint64 records;
        qint64 ms;
        int width;
        const char* expected;
    };
    const Case cases[] = {
        {"tabela ITEMS", 2, 12, 1234567, 83000, 80,
         "0:01:23  2/12 tabelas  1234567 registros  tabela ITEMS"},
        {"tabela ITEMS", 2, std::nullopt, 10, 999, 80,
         "0:00:00  2 tabelas  10 registros  tabela ITEMS"},
        {"", 0, 3, 0, 3723000, 80, "1:02:03  0/3 tabelas  0 registros"},
        {"creating indexes", 3, 3, 5, 36000000, 80,
         "10:00:00  3/3 tabelas  5 registros  creating indexes"},
        {"tabela A_VERY_LONG_NAME", 1, 2, 3, 0, 30, "0:00:00  1/2 tabelas  3 regist"},
        {"tabela bad\x1b[2Jname\x07", 0, 1, 0, 0, 80,
         "0:00:00  0/1 tabelas  0 registros  tabela bad?[2Jname?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatProgressLine(QLatin1String(c.activity), c.done, c.total, c.records, c.ms,
                                     c.width),
                  QLatin1String(c.expected))
            << c.expected;
    }
}

TEST(TerminalProgress, DrawsOverItselfAFewTimesASecond) {
    Terminal terminal(60);
    qint64 now = 0;
    TerminalProgress progress(
        terminal.stream, 3, [&] { return now; }, 0);
    ASSERT_TRUE(progress.Enabled());

    // The first line is drawn at once. A line that names no table is shown as the activity as it
    // stands.
    progress.Feed(QStringLiteral("gbak:writing tables "));
    EXPECT_EQ(terminal.Take(),
              QStringLiteral("\r0:00:00  0/3 tabelas  0 registros  writing tables") + Clear);

    now = 100;
    progress.Feed(QStringLiteral("gbak:    writing data for table ITEMS "));
    progress.Feed(QStringLiteral("gbak:10000 records written "));
    // At 100 ms the records are counted, but the line is not drawn again.
    EXPECT_EQ(terminal.Take(), QString()) << "redrawn within a quarter second";

    // By 2300 ms the redraw shows 20000 records and the table ITEMS. The count stays 0/3, because
    // ITEMS is still being written.
    now = 2300;
    progress.Feed(QStringLiteral("gbak:20000 records written "));
    EXPECT_EQ(terminal.Take(),
              QStringLiteral("\r0:00:02  0/3 tabelas  20000 registros  tabela ITEMS") + Clear);

    // Data for the next table marks ITEMS done, giving 1/3. This is drawn 300 ms after the last
    // draw.
    now = 2600;
    progress.Feed(QStringLiteral(
        "gbak:    writing data for table A_TABLE_WITH_A_NAME_TOO_LONG_FOR_THE_TERMINAL "));
    const QString drawn = terminal.Take();
    EXPECT_EQ(
        drawn,
        QStringLiteral("\r0:00:02  1/3 tabelas  20000 registros  tabela A_TABLE_WITH_") + Clear);
    // With the terminal's 60 columns, the visible line is cut to 59 characters, after the carriage
    // return.
    EXPECT_EQ(drawn.size(), 1 + 59 + Clear.size());

    progress.Above([&] { std::fputs("gbak: ERROR: something\n", terminal.stream); });
    // Above erases the line, lets the callback write, then redraws the same progress line. The
    // terminal shows the callback's newline as "\r\n".
    EXPECT_EQ(terminal.Take(), QStringLiteral("\r") + Clear +
                                   QStringLiteral("gbak: ERROR: something\r\n\r") + drawn.mid(1));

    progress.Finish();
    // Finish erases the line. After it, neither a new fed line nor a second Finish draws anything.
    EXPECT_EQ(terminal.Take(), QStringLiteral("\r") + Clear);
    now = 9000;
    progress.Feed(QStringLiteral("gbak:30000 records written "));
    progress.Finish();
    EXPECT_EQ(terminal.Take(), QString());
}

// With no total given, the total comes from the tables the backup announces: two "writing table"
// lines give 0/2. The third line is fed at 2000 ms, so it shows 0:00:02.
TEST(TerminalProgress, ABackupAnnouncesItsTotal) {
    Terminal terminal(80);
    qint64 now = 0;
    TerminalProgress progress(
        terminal.stream, std::nullopt, [&] { return now; }, 0);
    for (const char* line : {"gbak:    writing table ITEMS ", "gbak:    writing table EMPTY_T ",
                             "gbak:    writing data for table EMPTY_T "}) {
        progress.Feed(QLatin1String(line));
        now += 1000;
    }
    EXPECT_TRUE(terminal.Take().endsWith(
        QStringLiteral("\r0:00:02  0/2 tabelas  0 registros  tabela EMPTY_T") + Clear));
}

TEST(TerminalProgress, ElapsedTimeMovesWithoutServerLines) {
    Terminal terminal(80);
    // There is no clock here, and the last argument is 50. The loop polls for at most 60 × 50 ms,
    // which is three seconds, until the time reaches 0:00:01 with no further server line.
    TerminalProgress progress(terminal.stream, std::nullopt, {}, 50);
    progress.Feed(QStringLiteral("gbak:    activating and creating deferred index IX_BIG "));
    QString seen;
    for (int i = 0; i < 60 && !seen.contains(QLatin1String("0:00:01  0 tabelas")); ++i) {
        QThread::msleep(50);
        seen += terminal.Take();
    }
    EXPECT_TRUE(seen.contains(QStringLiteral(
        "\r0:00:01  0 tabelas  0 registros  activating and creating deferred index IX_BIG")))
        << seen.toStdString();
}

TEST(TerminalProgress, NothingWhenTheStreamIsNotATerminal) {
    FILE* file = std::tmpfile();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    FILE* pipeStream = fdopen(pipeEnds[1], "w");
    for (FILE* stream : {file, pipeStream}) {
        // On a file or a pipe, nothing of the progress is written. Above still runs its callback,
        // so only the callback's own line reaches the stream.
        TerminalProgress progress(stream, 2, {}, 10);
        EXPECT_FALSE(progress.Enabled());
        progress.Feed(QStringLiteral("gbak:    writing data for table ITEMS "));
        progress.Feed(QStringLiteral("gbak:10000 records written "));
        progress.Above([&] { std::fputs("a line of its own\n", stream); });
        QThread::msleep(50);
        progress.Finish();
        // What the progress saw is still known to its caller.
        EXPECT_EQ(progress.Reader().Records(), 10000);
    }
    std::fclose(pipeStream);
    QByteArray piped(256, '\0');
    // The write end is already closed, so a single read returns what the pipe holds. The buffer is
    // cut to the byte count it returns.
    piped.truncate(read(pipeEnds[0], piped.data(), piped.size()));
    close(pipeEnds[0]);
    EXPECT_EQ(piped, QByteArray("a line of its own\n"));

    // The temporary file was written through the same stream. It is rewound before being read
    // back.
    std::rewind(file);
    QByteArray written(256, '\0');
    written.truncate(static_cast<qsizetype>(std::fread(written.data(), 1, written.size(), file)));
    std::fclose(file);
    EXPECT_EQ(written, QByteArray("a line of its own\n"));
}
