#pragma once
// Where a job's server lines go while it runs. A job reports what it did through its result; the
// only thing it hands over as it goes is what the server says, for a front end to show or follow.

#include <QString>

#include <functional>
#include <optional>
#include <utility>

class JobOutput {
public:
    virtual ~JobOutput() = default;
    // A run of the server begins: a backup, or a restore that will report `totalTables` tables
    // (when known).
    virtual void RunStarts(std::optional<int> totalTables) { (void)totalTables; }
    // Every output line of the run as it arrives, the final empty one included, on the thread
    // that runs the job.
    virtual void ServerLine(const QString& line) = 0;
    // The run has ended, however it ended; before the job goes on or returns.
    virtual void RunEnds() {}
};

// Hands every line to a function; runs begin and end unseen.
class LineOutput : public JobOutput {
public:
    explicit LineOutput(std::function<void(const QString&)> onLine) : onLine_(std::move(onLine)) {}
    void ServerLine(const QString& line) override {
        if (onLine_) {
            onLine_(line);
        }
    }

private:
    std::function<void(const QString&)> onLine_;
};

// One run of the server on an output: begun on construction, ended however the scope is left.
class OutputRun {
public:
    OutputRun(JobOutput& output, std::optional<int> totalTables) : output_(output) {
        output_.RunStarts(totalTables);
    }
    ~OutputRun() { output_.RunEnds(); }
    OutputRun(const OutputRun&) = delete;
    OutputRun& operator=(const OutputRun&) = delete;

    // The callback the guarantees take for the server's lines.
    std::function<void(const QString&)> Lines() const {
        return [this](const QString& line) { output_.ServerLine(line); };
    }

private:
    JobOutput& output_;
};
