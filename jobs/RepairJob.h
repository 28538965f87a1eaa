#pragma once
// Validation and sweep: the repair action started and its output followed to the end.

class JobOutput;
class TIBValidationService;

class RepairJob {
public:
    // `output` takes the action's lines.
    explicit RepairJob(JobOutput& output);

    // Runs the action configured on `validation` (server, credentials, database, options; attached
    // or not) and reads its output to the end, then detaches it. Errors pass unchanged.
    void Run(TIBValidationService& validation);

private:
    JobOutput& output_;
};
