#include "service/run_job.h"

#include "service/handoff.h"
#include "service/multipage.h"
#include "service/page_convert.h"

namespace ostrel {

JobSteps RealJobSteps(const JobContext& job) {
  return JobSteps{
      [&job](JobState& state, std::int32_t page) { ConvertPage(job, state, page); },
      [&job](const JobState& state) { return AssembleMultipageTiff(job, state, job.args.basePath); },
      [&job](JobState& state) { HandOffResults(job, state); },
  };
}

void RunJob(const JobContext& job, const JobSteps& steps) {
  JobState state;
  if (job.args.pageCount < 1) return;
  for (std::int32_t page = 1; page <= job.args.pageCount; ++page) {
    steps.convertPage(state, page);
    // Stop before the counter could pass the largest page number.
    if (page == job.args.pageCount) break;
  }
  if (!state.anyPageLoaded) return;
  if (state.tiffFamily && job.settings.multipage && !steps.assembleMultipage(state)) return;
  steps.handOff(state);
}

}  // namespace ostrel
