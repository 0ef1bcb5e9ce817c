/*
 * Builds one job's context from the parsed arguments and the platform's settings opener, receiver,
 * shell and worker count, then runs the job between a start and an end notice to the receiver.
 */
#include "service/entry.h"

#include "service/job_args.h"
#include "service/core_share.h"
#include "service/receiver.h"

namespace ostrel {

int RunService(std::u16string_view argumentsText, const ServicePlatform& platform) {
  JobContext job;
  job.args = ParseArguments(argumentsText);
  if (job.args.pageCount == 0) return 0;

  job.settings = LoadSettings(platform.openSettings);
  job.receiver = platform.receiver;
  job.shell = platform.shell;
  job.workers = platform.workers;
  // The share lives on this frame and job.cores only points at it, so every page must be done with
  // it before RunJob returns.
  CoreShare cores(job.workers);
  job.cores = &cores;

  NotifyReceiver(job, u"start");
  const JobSteps steps = platform.makeSteps ? platform.makeSteps(job) : RealJobSteps(job);
  RunJob(job, steps);
  NotifyReceiver(job, u"end");
  return 0;
}

}  // namespace ostrel
