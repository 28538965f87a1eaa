/*
 * Keeps one self-rewriting status line on a terminal. Each server line goes into the reader, and
 * DrawLocked turns the reader's state into text with FormatProgressLine; it writes that text after
 * a carriage return and follows it with an erase-to-end-of-line sequence. One mutex guards the
 * reader and the drawing state, which are shared by Feed, Above, Finish and the ticker thread; the
 * ticker redraws every tickMs once a first line has been drawn. Finish clears the line, sets
 * finished_ so nothing draws again, then wakes and joins the ticker; the destructor calls Finish,
 * so the thread never outlives the object.
 */
#include "TerminalProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr qint64 RedrawMs = 250;  // a few times a second is as fast as anybody reads

// A steady clock, so the elapsed time never jumps when the wall clock is set.
qint64 SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Hours are not bounded; minutes and seconds take two digits. For example, 3725000 ms is 3725 s,
// which gives "1:02:05".
QString Elapsed(qint64 ms) {
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// A table name is the database's text: never let it send control sequences to the terminal.
QString Printable(const QString& text) {
    // The escape character is a control character, so it becomes '?' too, and no sequence can
    // reach the terminal.
    QString out = text;
    for (QChar& c : out) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            c = QLatin1Char('?');
        }
    }
    return out;
}

void Write(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

QString FormatProgressLine(const QString& activity, int tablesDone, std::optional<int> totalTables,
                           qint64 records, qint64 elapsedMs, int width) {
    QString tables = QString::number(tablesDone);
    if (totalTables) {
        tables += QLatin1Char('/') + QString::number(*totalTables);
    }
    // For example, "0:01:05  3/12 tabelas  4500 registros  tabela X".
    QString line = QStringLiteral("%1  %2 tabelas  %3 registros")
                       .arg(Elapsed(elapsedMs), tables, QString::number(records));
    if (!activity.isEmpty()) {
        line += QStringLiteral("  ") + Printable(activity);
    }
    // Cutting from the right drops the activity first, because it comes last; a negative width
    // gives an empty line.
    return line.left(std::max(width, 0));
}

TerminalProgress::TerminalProgress(FILE* stream, std::optional<int> totalTables, Clock clock,
                                   int tickMs)
    : stream_(stream),
      enabled_(stream != nullptr && isatty(fileno(stream)) == 1),
      total_(totalTables),
      clock_(clock ? std::move(clock) : Clock(SteadyMs)),
      start_(clock_()) {
    // A null stream, a file or a pipe leaves enabled_ false, so no thread starts and DrawLocked
    // writes nothing.
    if (enabled_ && tickMs > 0) {
        // Keeps the elapsed time moving through long silent steps, such as building an index.
        ticker_ = std::thread([this, tickMs] {
            std::unique_lock lock(mutex_);
            while (!finished_) {
                // wait_for releases the mutex while it waits; Finish's notify_all ends the wait
                // early.
                wake_.wait_for(lock, std::chrono::milliseconds(tickMs));
                // lastDraw_ stays -1 until the first draw, so the ticker shows nothing before the
                // first server line has drawn.
                if (!finished_ && lastDraw_ >= 0) {
                    DrawLocked(false);
                }
            }
        });
    }
}

TerminalProgress::~TerminalProgress() {
    Finish();
}

void TerminalProgress::Feed(const QString& line) {
    std::lock_guard lock(mutex_);
    reader_.Feed(line);
    DrawLocked(false);
}

// write runs with the mutex held, and std::mutex is not recursive, so write must not call Feed,
// Above or Finish.
void TerminalProgress::Above(const std::function<void()>& write) {
    std::lock_guard lock(mutex_);
    ClearLocked();
    write();
    if (lastDraw_ >= 0) {
        // Forced, so the 250 ms limit cannot keep the line away after the other output.
        DrawLocked(true);
    }
}

// A second call, such as the destructor's after an explicit one, finds nothing shown to clear and
// no thread to join.
void TerminalProgress::Finish() {
    {
        std::lock_guard lock(mutex_);
        ClearLocked();
        finished_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable()) {
        ticker_.join();
    }
}

void TerminalProgress::DrawLocked(bool force) {
    if (!enabled_ || finished_) {
        return;
    }
    const qint64 now = clock_();
    // For example, after a draw at 1000 ms, a line at 1200 ms is only counted by the reader, and
    // one at 1250 ms is drawn.
    if (!force && lastDraw_ >= 0 && now - lastDraw_ < RedrawMs) {
        return;
    }
    const QString activity = reader_.CurrentTable().isEmpty()
                                 ? reader_.LastStep()
                                 : QStringLiteral("tabela ") + reader_.CurrentTable();
    std::optional<int> total = total_;
    // A total given to the constructor wins; otherwise the count the backup's lines announced is
    // used, once it is above zero.
    if (!total && reader_.TablesAnnounced() > 0) {
        total = reader_.TablesAnnounced();
    }
    // The line is kept one column short of the terminal width, so the text and the cursor fit
    // without wrapping.
    const QString line = FormatProgressLine(activity, reader_.TablesDone(), total,
                                            reader_.Records(), now - start_, Width() - 1);
    // Back to the start of the line, the new text, and the rest of the old one cleared.
    Write(stream_, QLatin1Char('\r') + line + QStringLiteral("\x1b[K"));
    lastDraw_ = now;
    shown_ = true;
}

void TerminalProgress::ClearLocked() {
    if (shown_) {
        Write(stream_, QStringLiteral("\r\x1b[K"));
        shown_ = false;
    }
}

int TerminalProgress::Width() const {
    winsize size{};
    // The ioctl fails when the stream is no terminal, and reports 0 columns on some; 80 columns is
    // then assumed.
    if (ioctl(fileno(stream_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}
