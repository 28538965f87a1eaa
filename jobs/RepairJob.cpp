/*
 * Runs a validation service's action and passes each of its output lines to the job's output.
 */
#include "RepairJob.h"

#include "JobOutput.h"
#include "services/IBServices.h"

RepairJob::RepairJob(JobOutput& output) : output_(output) {}

void RepairJob::Run(TIBValidationService& validation) {
    {
        const OutputRun run(output_, std::nullopt);
        if (!validation.Active()) {
            validation.SetActive(true);
        }
        validation.StartAction();
        while (!validation.OutputEnded()) {
            output_.ServerLine(validation.ReadOutputLine());
        }
    }
    // Reached only when reading ended without error, after the run has ended.
    validation.SetActive(false);
}
