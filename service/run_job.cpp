/*
 * Builds the real step set for a job and runs the page loop over any step set. RealJobSteps gives
 * the publish step and the assemble step one shared MultipageJoin. RunJob keeps the JobState that
 * publishing fills, and that state decides whether pages are joined and whether results are handed
 * off.
 */
#include "service/run_job.h"

#include <memory>

#include "service/handoff.h"
#include "service/multipage.h"
#include "service/page_workers.h"

namespace ostrel {

JobSteps RealJobSteps(const JobContext& job) {
  // Joining starts with the first published page file, while later pages
  // are still being converted.
  auto join = std::make_shared<MultipageJoin>(job, job.args.basePath);
  // Each lambda holds job by reference, so the JobContext must outlive the returned steps.
  return JobSteps{
      [&job](std::int32_t page) { return ConvertPageFile(job, page); },
      [&job, join](JobState& state, std::int32_t page, ConvertedPage& converted) {
        PublishPage(job, state, converted);
        if (job.settings.multipage) join->Offer(page);
      },
      [join](const JobState& state) { return join->Finish(state); },
      [&job](JobState& state) { HandOffResults(job, state); },
  };
}

void RunJob(const JobContext& job, const JobSteps& steps) {
  JobState state;
  if (job.args.pageCount < 1) return;
  ConvertInPageOrder(job.args.pageCount, job.workers, steps.convertPage,
                     [&](std::int32_t page, ConvertedPage& converted) { steps.publishPage(state, page, converted); });
  if (!state.anyPageLoaded) return;
  if (state.tiffFamily && job.settings.multipage && !steps.assembleMultipage(state)) return;
  steps.handOff(state);
}

}  // namespace ostrel
