#pragma once
// One line on a terminal kept up to date during a long backup, restore or verify: the table being
// processed, tables done of the total, records so far and the time elapsed. It is fed with the
// server's verbose lines, and does nothing when its stream is not a terminal, so a log file or a
// pipe never receives it.

#include <QString>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "BackupCounts.h"

// The line for a state, at most `width` characters (a longer line would wrap and break the
// rewriting): elapsed time, tables done (of the total when known), records, and the activity,
// which is cut first.
QString FormatProgressLine(const QString& activity, int tablesDone, std::optional<int> totalTables,
                           qint64 records, qint64 elapsedMs, int width);

class TerminalProgress {
public:
    // Milliseconds from any fixed start; a seam for tests.
    using Clock = std::function<qint64()>;

    // `totalTables` when known (from the counts file of a backup); otherwise a backup's own lines
    // announce it.
    // `tick` redraws the line this often while no server line comes (a big index can take
    // minutes); 0 leaves redrawing to the lines alone.
    explicit TerminalProgress(FILE* stream, std::optional<int> totalTables = std::nullopt,
                              Clock clock = {}, int tickMs = 1000);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Whether the stream is a terminal (and so shows anything).
    bool Enabled() const { return enabled_; }

    // Takes a server line; redraws at most a few times a second.
    void Feed(const QString& line);

    // Clears the line, runs `write` (other output to the same terminal), and draws it again.
    void Above(const std::function<void()>& write);

    // Clears the line for good; later lines are not shown.
    void Finish();

    const TableProgressReader& Reader() const { return reader_; }

private:
    void DrawLocked(bool force);
    void ClearLocked();
    int Width() const;

    FILE* stream_;
    bool enabled_;
    std::optional<int> total_;
    Clock clock_;
    qint64 start_;
    qint64 lastDraw_ = -1;
    bool shown_ = false;
    bool finished_ = false;
    TableProgressReader reader_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;
};
