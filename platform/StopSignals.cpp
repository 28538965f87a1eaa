#include "StopSignals.h"

#include <QtGlobal>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/SystemReason.h"

namespace {

std::atomic<int> received{0};

// Until when the program's clean-up needs to run, on the steady clock; 0 for no such time.
std::atomic<int64_t> cleanupUntilNs{0};

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Ends the process without running destructors or exit handlers, which another thread may be
// in the middle of; says why first, since nothing else will.
[[noreturn]] void EndNow(int signal) {
    char line[160];
    const int n =
        std::snprintf(line, sizeof line, "%s: encerrado sem concluir a limpeza (%s).\n",
                      program_invocation_short_name, qPrintable(StopSignals::Name(signal)));
    if (n > 0) {
        [[maybe_unused]] const ssize_t written =
            write(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    }
    _exit(StopSignals::ExitStatus(signal));
}

}  // namespace

namespace StopSignals {

void Block() {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int Received() {
    return received.load();
}

int ExitStatus(int signal) {
    return 128 + signal;
}

void AllowCleanup(std::chrono::milliseconds time) {
    const int64_t until = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              (std::chrono::steady_clock::now() + time).time_since_epoch())
                              .count();
    int64_t now = cleanupUntilNs.load();
    while (now < until && !cleanupUntilNs.compare_exchange_weak(now, until)) {
    }
}

QString Name(int signal) {
    switch (signal) {
        case SIGINT:
            return QStringLiteral("SIGINT");
        case SIGTERM:
            return QStringLiteral("SIGTERM");
        case SIGHUP:
            return QStringLiteral("SIGHUP");
        default:
            return QStringLiteral("sinal %1").arg(signal);
    }
}

}  // namespace StopSignals

StopSignalWatcher::StopSignalWatcher(std::function<void(int)> onStop,
                                     std::optional<std::chrono::milliseconds> grace)
    : onStop_(std::move(onStop)), grace_(grace) {
    const sigset_t set = StopSet();
    signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || wakeFd_ < 0) {
        // Without a watcher the blocked signals would never be seen: give them back their
        // ordinary effect rather than leave a program that no signal can end.
        qWarning("%s", qUtf8Printable(QStringLiteral("Não é possível observar os sinais de "
                                                     "parada: %1.")
                                          .arg(SystemReason(errno))));
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

StopSignalWatcher::~StopSignalWatcher() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (stopper_.joinable()) {
        stopper_.join();
    }
    for (const int fd : {signalFd_, wakeFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void StopSignalWatcher::Run() {
    using Clock = std::chrono::steady_clock;
    int first = 0;
    Clock::time_point deadline;
    for (;;) {
        int timeoutMs = -1;
        if (first != 0 && grace_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            timeoutMs = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (ready == 0) {
            const Clock::time_point cleanup{std::chrono::nanoseconds(cleanupUntilNs.load())};
            if (cleanup > deadline) {
                deadline = cleanup;
                continue;
            }
            EndNow(first);
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        signalfd_siginfo info{};
        if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            continue;
        }
        const int signal = static_cast<int>(info.ssi_signo);
        if (first != 0) {
            EndNow(signal);
        }
        first = signal;
        received.store(signal);
        if (grace_) {
            deadline = Clock::now() + *grace_;
        }
        if (onStop_) {
            // On a thread of its own: the client library does not cut a connection that is still
            // being made, and waits for it, while this thread must go on watching for a second
            // signal and for the end of the grace period.
            stopper_ = std::thread(onStop_, signal);
        }
    }
}
