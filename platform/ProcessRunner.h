#pragma once
// Starting other programs, behind an interface that tests replace.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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
};

class PosixProcessRunner : public ProcessRunner {
public:
    explicit PosixProcessRunner(int pollMs = 500) : pollMs_(pollMs) {}
    bool RunAndWait(const QString& program, const QStringList& arguments) override;
    std::optional<int> RunForExitStatus(const QString& program,
                                        const QStringList& arguments) override;
    bool StartDetached(const QString& program, const QStringList& arguments) override;
    bool ProgramExists(const QString& program) const override;

private:
    int pollMs_;
};
