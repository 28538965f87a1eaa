#pragma once
// Starting other programs, behind an interface that tests replace.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts the program and waits until it has ended, polling every `pollMs` milliseconds
    // (without processing window messages). False when it could not be started.
    virtual bool RunAndWait(const QString& program, const QStringList& arguments) = 0;
    // The same, giving the program's exit status (128 plus the signal's number when a signal
    // ended it, -1 when its end could not be learnt); nothing when it could not be started.
    virtual std::optional<int> RunForExitStatus(const QString& program,
                                                const QStringList& arguments) = 0;
    // Starts the program detached; it is not waited for. False when it could not be started.
    virtual bool StartDetached(const QString& program, const QStringList& arguments) = 0;
    // Whether an executable of that name is found (an absolute path, or on PATH).
    virtual bool ProgramExists(const QString& program) const = 0;
    // How a wait passes its time between two looks at what it waits for.
    virtual void Pause(std::chrono::milliseconds interval) {
        std::this_thread::sleep_for(interval);
    }
};

class PosixProcessRunner : public ProcessRunner {
public:
    // `pause`, when given, passes the time between two looks instead of sleeping (a window keeps
    // repainting through it).
    explicit PosixProcessRunner(int pollMs = 500,
                                std::function<void(std::chrono::milliseconds)> pause = {})
        : pollMs_(pollMs), pause_(std::move(pause)) {}
    bool RunAndWait(const QString& program, const QStringList& arguments) override;
    std::optional<int> RunForExitStatus(const QString& program,
                                        const QStringList& arguments) override;
    bool StartDetached(const QString& program, const QStringList& arguments) override;
    bool ProgramExists(const QString& program) const override;
    void Pause(std::chrono::milliseconds interval) override;

private:
    int pollMs_;
    std::function<void(std::chrono::milliseconds)> pause_;
};

// Passes the interval processing the calling thread's events, but not the user's input: a window
// that waits for another program keeps repainting and answering the desktop, and still does not
// react to the keyboard or the mouse.
void PauseWithEvents(std::chrono::milliseconds interval);
