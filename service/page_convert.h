// Converting one page bitmap of the job into its output file.
#pragma once

#include <cstdint>

#include "service/job.h"

namespace ostrel {

// Loads <basePath>_<page>, turns it upside down, converts it as its
// profile's format word says, writes the output file, records it in the
// job's state, logs and announces it (unless the job builds a multipage TIFF)
// and deletes the page bitmap once its output is safely written.
void ConvertPage(const JobContext& job, JobState& state, std::int32_t page);

}  // namespace ostrel
