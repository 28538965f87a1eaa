#pragma once
// Runs a piece of a test in a child process and brings back what it said. For cases that shut the
// client library down with fb_shutdown, as the program's own stop does: the test process must
// keep its library usable for the next case.

#include <QByteArray>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace fbtest {

// The bytes `work` returned in the child; nothing when the child could not be started, died, or
// could not send them all.
inline std::optional<QByteArray> RunInChild(const std::function<QByteArray()>& work) {
    int channel[2];
    if (pipe(channel) != 0) {
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(channel[0]);
        const QByteArray bytes = work();
        const bool sent =
            write(channel[1], bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    QByteArray received;
    char buffer[4096];
    ssize_t n;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0) {
        received.append(buffer, static_cast<qsizetype>(n));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return received;
}

}  // namespace fbtest
