#include "ProcessRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <QByteArrayList>
#include <QFile>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// The program and its arguments as the zero-terminated array that exec wants; it owns the bytes.
class ArgumentVector {
public:
    ArgumentVector(const QString& program, const QStringList& arguments) {
        bytes_.append(QFile::encodeName(program));
        for (const QString& argument : arguments) {
            bytes_.append(QFile::encodeName(argument));
        }
        for (QByteArray& b : bytes_) {
            pointers_.push_back(b.data());
        }
        pointers_.push_back(nullptr);
    }
    const char* File() const { return pointers_.front(); }
    char* const* Data() { return pointers_.data(); }

private:
    QByteArrayList bytes_;
    std::vector<char*> pointers_;
};

// Programs started from here begin with no signal blocked: the program blocks its stop signals
// for a thread of its own to take, and a child (a server started through its init script above
// all) must not inherit that and ignore being stopped.
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* Get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

bool IsExecutableFile(const QByteArray& path) {
    struct stat info {};
    return stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.constData(), X_OK) == 0;
}

}  // namespace

bool PosixProcessRunner::RunAndWait(const QString& program, const QStringList& arguments) {
    return RunForExitStatus(program, arguments).has_value();
}

std::optional<int> PosixProcessRunner::RunForExitStatus(const QString& program,
                                                        const QStringList& arguments) {
    ArgumentVector argv(program, arguments);
    const SpawnAttributes attributes;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv.File(), nullptr, attributes.Get(), argv.Data(), environ) != 0) {
        return std::nullopt;
    }
    // Poll as the console wait always did: first look one interval after the start.
    for (;;) {
        Pause(std::chrono::milliseconds(pollMs_));
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid) {
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status);
            }
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        if (result < 0 && errno != EINTR) {
            return -1;
        }
    }
}

void PauseWithEvents(std::chrono::milliseconds interval) {
    const QDeadlineTimer deadline(interval);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const qint64 left = deadline.remainingTime();
        if (left <= 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(left, 20)));
    }
}

void PosixProcessRunner::Pause(std::chrono::milliseconds interval) {
    if (pause_) {
        pause_(interval);
    } else {
        std::this_thread::sleep_for(interval);
    }
}

bool PosixProcessRunner::StartDetached(const QString& program, const QStringList& arguments) {
    ArgumentVector argv(program, arguments);
    const SpawnAttributes attributes;
    // Everything the intermediate child needs is prepared before the fork. It starts the program
    // in a session of its own and leaves at once, so the program belongs to init, which reaps
    // it: nothing waits for it and no zombie stays behind.
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        setsid();
        pid_t grandchild = 0;
        const int rc =
            posix_spawnp(&grandchild, argv.File(), nullptr, attributes.Get(), argv.Data(), environ);
        _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PosixProcessRunner::ProgramExists(const QString& program) const {
    if (program.isEmpty()) {
        return false;
    }
    const QByteArray name = QFile::encodeName(program);
    if (program.contains(QLatin1Char('/'))) {
        return IsExecutableFile(name);
    }
    const QByteArray path = qgetenv("PATH");
    for (const QByteArray& folder : path.split(':')) {
        const QByteArray dir = folder.isEmpty() ? QByteArray(".") : folder;
        if (IsExecutableFile(dir + '/' + name)) {
            return true;
        }
    }
    return false;
}
