// ostrel on Linux: `ostrel BASE_PATH PAGE_COUNT`, the same job as the Windows
// command line `ostrel.exe "BASE_PATH" PAGE_COUNT`.
#include <sched.h>

#include <cstdlib>
#include <thread>

#include "service/entry.h"
#include "service/job_args.h"
#include "service/page_workers.h"
#include "service/receiver_channel.h"
#include "service/shell.h"

namespace {

// The hardware threads this process may run on: those of its CPU affinity
// (taskset, a container's share), else all the system has.
unsigned UsableThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<ostrel::ReceiverChannel> receiver = ostrel::MakeSystemReceiverChannel();
  std::unique_ptr<ostrel::Shell> shell = ostrel::MakeSystemShell();
  ostrel::ServicePlatform platform;
  platform.openSettings = ostrel::OpenSystemSettings;
  platform.receiver = receiver.get();
  platform.shell = shell.get();
  platform.workers = ostrel::JobWorkers(std::getenv("OSTREL_WORKERS"), UsableThreads());
  return ostrel::RunService(ostrel::ArgumentsTextFromArgv(argc, argv), platform);
}
