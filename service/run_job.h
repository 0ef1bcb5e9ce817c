// The job runner: the page loop and the decisions after it.
#pragma once

#include <cstdint>
#include <functional>

#include "service/job.h"

namespace ostrel {

// The steps that RunJob calls; tests replace them.
struct JobSteps {
  std::function<void(JobState&, std::int32_t page)> convertPage;
  std::function<bool(const JobState&)> assembleMultipage;
  std::function<void(JobState&)> handOff;
};

// The steps of a real job: ConvertPage, AssembleMultipageTiff, HandOffResults.
JobSteps RealJobSteps(const JobContext& job);

// Converts pages 1..pageCount in order; then, when a page loaded, joins the
// TIFF pages when the job made them with multipage on, and hands the results
// on unless that join failed.
void RunJob(const JobContext& job, const JobSteps& steps);

}  // namespace ostrel
