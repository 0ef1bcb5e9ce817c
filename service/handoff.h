// Handing the results of a job to the external application.
#pragma once

#include "service/job.h"

namespace ostrel {

// Starts extapp with the results, or opens the results, when load_extapp is
// on. May replace the result list by the multipage file's path.
void HandOffResults(const JobContext& job, JobState& state);

}  // namespace ostrel
