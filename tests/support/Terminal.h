#pragma once
// A pseudo-terminal for tests of what a program shows on a terminal: the program writes to
// `stream`, the test reads what arrived.

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace fbtest {

class Terminal {
public:
    explicit Terminal(int columns = 80) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = 24;
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        stream = fdopen(slave_, "w");
    }
    ~Terminal() {
        std::fclose(stream);
        close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // What the terminal received since the last call.
    QString Take() {
        QByteArray bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = read(master_, buffer, sizeof buffer)) > 0) {
            bytes.append(buffer, n);
        }
        return QString::fromUtf8(bytes);
    }

    FILE* stream = nullptr;

private:
    int master_ = -1;
    int slave_ = -1;
};

}  // namespace fbtest
