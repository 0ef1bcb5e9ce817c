// Joining the TIFF pages of a job into one multipage file.
#pragma once

#include <string>

#include "service/job.h"

namespace ostrel {

// Joins <basePath>_<i>.tmp, i = 1..pageCount, into <basePath>.<currentExt>.
// True when at least one page was joined.
bool AssembleMultipageTiff(const JobContext& job, const JobState& state, std::u16string basePath);

}  // namespace ostrel
