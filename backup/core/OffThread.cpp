#include "OffThread.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// Lines waiting for the calling thread; past this the worker waits, so a server that talks faster
// than the pane can show does not fill the memory.
constexpr size_t Capacity = 4096;
// Longest stretch the calling thread spends handing lines over before it lets its other events
// (painting, input) through.
constexpr qint64 BatchMs = 15;

class Handover {
public:
    Handover(const LineSink& onLine, QEventLoop& loop) : onLine_(onLine), loop_(loop) {}

    // Worker side.
    void Give(const QString& line) {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [this] { return abandoned_ || lines_.size() < Capacity; });
        lines_.push_back(line);
        WakeLocked(lock);
    }
    void Finish(std::exception_ptr error) {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_ = true;
        workError_ = std::move(error);
        WakeLocked(lock);
    }

    // Calling thread: once the local loop has returned, the worker never waits for room again.
    void Abandon() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            abandoned_ = true;
        }
        space_.notify_all();
    }
    // Calling thread, after the worker has ended: what is left, then the first failure.
    void DeliverRestAndRethrow() {
        while (Deliver(nullptr)) {
        }
        if (lineError_) {
            std::rethrow_exception(lineError_);
        }
        if (workError_) {
            std::rethrow_exception(workError_);
        }
    }

private:
    // Posts one drain to the calling thread unless one is already on its way.
    void WakeLocked(std::unique_lock<std::mutex>& lock) {
        if (wakePosted_) {
            return;
        }
        wakePosted_ = true;
        lock.unlock();
        QMetaObject::invokeMethod(
            &context_, [this] { Drain(); }, Qt::QueuedConnection);
    }

    void Drain() {
        QElapsedTimer batch;
        batch.start();
        while (Deliver(&batch)) {
        }
    }

    // Hands one line over; false when there is none left to hand over now.
    bool Deliver(const QElapsedTimer* batch) {
        QString line;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (lines_.empty()) {
                wakePosted_ = false;
                if (finished_ && batch != nullptr) {
                    loop_.quit();
                }
                return false;
            }
            if (batch != nullptr && batch->hasExpired(BatchMs)) {
                // The rest in the next turn of the loop, after what else is waiting.
                wakePosted_ = false;
                WakeLocked(lock);
                return false;
            }
            line = lines_.front();
            lines_.pop_front();
        }
        space_.notify_one();
        if (!lineError_) {
            try {
                onLine_(line);
            } catch (...) {
                lineError_ = std::current_exception();
            }
        }
        return true;
    }

    const LineSink& onLine_;
    QEventLoop& loop_;
    // Lives in the calling thread; the drains posted to it run there.
    QObject context_;

    std::mutex mutex_;
    std::condition_variable space_;
    std::deque<QString> lines_;
    bool wakePosted_ = false;
    bool finished_ = false;
    bool abandoned_ = false;
    std::exception_ptr workError_;
    std::exception_ptr lineError_;
};

}  // namespace

void RunOffThread(const std::function<void(const LineSink&)>& work, const LineSink& onLine) {
    QEventLoop loop;
    Handover handover(onLine, loop);
    std::thread worker([&work, &handover] {
        std::exception_ptr error;
        try {
            work([&handover](const QString& line) { handover.Give(line); });
        } catch (...) {
            error = std::current_exception();
        }
        handover.Finish(error);
    });
    loop.exec();
    handover.Abandon();
    worker.join();
    handover.DeliverRestAndRethrow();
}

void RunOffThread(const std::function<void()>& work) {
    RunOffThread([&work](const LineSink&) { work(); }, [](const QString&) {});
}
