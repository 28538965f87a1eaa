#pragma once
// Runs calls that block for as long as the database server takes (attach, start, reading an
// action's output, detach) on a worker thread, while the calling thread goes on processing its
// events: the window repaints and reacts during a backup of any size. To the caller the call is
// still an ordinary blocking one that returns, or throws, when the work has ended.

#include <QString>

#include <functional>

// Where the work hands each output line over to the calling thread.
using LineSink = std::function<void(const QString&)>;

// Runs `work` on a new thread and returns once it has ended. Meanwhile the calling thread runs a
// local event loop, and every line that `work` gives its sink is passed to `onLine` on the
// calling thread, in order; all of them have been passed before this returns. An exception that
// leaves `work` is thrown again here, in the calling thread. An exception that leaves `onLine`
// stops the delivery of later lines and is thrown here once the work has ended.
//
// When the calling thread's event loops are told to quit (the program is ending), the local loop
// returns at once and this waits without processing events until the work has ended: whoever
// ends the program must first cut the work short (by cutting the client's connections).
void RunOffThread(const std::function<void(const LineSink&)>& work, const LineSink& onLine);

// The same for work that has no lines to give.
void RunOffThread(const std::function<void()>& work);
