// The service's entry, the same on every system: parse, read the settings,
// announce the job, run it, announce its end.
#pragma once

#include <string_view>

#include "service/run_job.h"
#include "service/settings.h"

namespace ostrel {

// What the system gives the entry.
struct ServicePlatform {
  SettingsOpener openSettings;
  ReceiverChannel* receiver = nullptr;
  Shell* shell = nullptr;
  int workers = 1;  // pages converted at once (JobWorkers)
  // The job's steps; RealJobSteps when not set.
  std::function<JobSteps(const JobContext&)> makeSteps;
};

// Runs one job from the arguments text. A page count of 0 ends at once:
// nothing read, sent or written. Always returns 0.
int RunService(std::u16string_view argumentsText, const ServicePlatform& platform);

}  // namespace ostrel
