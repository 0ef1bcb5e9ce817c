// The job runner: the page loop and the decisions after it.
#pragma once

#include <cstdint>
#include <functional>

#include "service/job.h"
#include "service/page_convert.h"

namespace ostrel {

// The steps that RunJob calls; tests replace them.
struct JobSteps {
  // Converts one page into its pending output. With several workers it runs
  // on worker threads, several pages at once, and must touch nothing but
  // the page.
  std::function<ConvertedPage(std::int32_t page)> convertPage;
  // Makes a converted page public; called on the job's thread, in page order.
  std::function<void(JobState&, std::int32_t page, ConvertedPage&)> publishPage;
  std::function<bool(const JobState&)> assembleMultipage;
  std::function<void(JobState&)> handOff;
};

// The steps of a real job: ConvertPageFile and PublishPage, the multipage
// join fed page by page as they are published, HandOffResults. The steps
// share the join, so one set serves one job.
JobSteps RealJobSteps(const JobContext& job);

// Converts pages 1..pageCount on job.workers workers, publishing them in
// page order; then, when a page loaded, joins the TIFF pages when the job
// made them with multipage on, and hands the results on unless that join
// failed.
void RunJob(const JobContext& job, const JobSteps& steps);

}  // namespace ostrel
