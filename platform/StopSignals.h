#pragma once
// SIGINT, SIGTERM and SIGHUP end the program cleanly, whatever it is doing.
//
// The database client library installs its own handlers for SIGINT and SIGTERM when the program
// first connects, and those handlers keep the program running. So the three signals are blocked
// in every thread from the very start of main (before any thread exists and before the library is
// loaded, so its handlers never run), and one thread of ours waits for them. On the first signal
// the program's stop action runs (ask the program to end once the work in hand has unwound; cut
// the library's connections, so that a call blocked on the server returns with an error). A
// second signal ends the process at once: the user has chosen not to wait.

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace StopSignals {

// Blocks the three signals in the calling thread; threads created later inherit the mask. Call
// it first thing in main.
void Block();

// The signal that asked the program to stop; 0 while none has.
int Received();

// The exit status for a program that ends on `signal`: 128 + the signal's number.
int ExitStatus(int signal);

// "SIGTERM", "SIGINT", "SIGHUP", else "signal N".
QString Name(int signal);

// The program is cleaning up after a stop (dropping what it made while the server lets go of
// it) and needs up to `time` from now: a watcher's grace period ends no sooner.
void AllowCleanup(std::chrono::milliseconds time);

}  // namespace StopSignals

// Waits for the three signals on a thread of its own, from construction to destruction. The
// signals must be blocked in every thread (StopSignals::Block at the start of main).
class StopSignalWatcher {
public:
    // `onStop` runs with the first signal, on a thread of its own (it may wait; the watcher goes
    // on watching). With a `grace`, the process ends with 128 + the signal when it is still
    // running that long after the signal (for a program that may be waiting where nothing can
    // cut it short, such as a read from a pipe or a connection still being made), or, when later,
    // once the time its clean-up asked for (StopSignals::AllowCleanup) is over.
    explicit StopSignalWatcher(std::function<void(int)> onStop,
                               std::optional<std::chrono::milliseconds> grace = std::nullopt);
    ~StopSignalWatcher();
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

private:
    void Run();

    std::function<void(int)> onStop_;
    std::optional<std::chrono::milliseconds> grace_;
    int signalFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    std::thread stopper_;
};
