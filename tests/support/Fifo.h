#pragma once
// FIFOs planted where a program expects a file, and a guard that a call never waits on one.

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

inline void MakeFifo(const QString& path) {
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0666), 0) << path.toStdString();
}

// Runs `call` and fails the test when it has not returned after a few seconds: it waits on the
// FIFO `fifo`, which is then opened for writing so that the call can end.
inline void ExpectNoWait(const QString& fifo, const std::function<void()>& call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "waited on the FIFO " << fifo.toStdString();
        const int fd = open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
        }
    }
    done.get();
}
