// ostrel on Linux: `ostrel BASE_PATH PAGE_COUNT`, the same job as the Windows
// command line `ostrel.exe "BASE_PATH" PAGE_COUNT`.
#include <cstdlib>
#include <thread>

#include "service/entry.h"
#include "service/job_args.h"
#include "service/page_workers.h"
#include "service/receiver_channel.h"
#include "service/shell.h"

int main(int argc, char** argv) {
  std::unique_ptr<ostrel::ReceiverChannel> receiver = ostrel::MakeSystemReceiverChannel();
  std::unique_ptr<ostrel::Shell> shell = ostrel::MakeSystemShell();
  ostrel::ServicePlatform platform;
  platform.openSettings = ostrel::OpenSystemSettings;
  platform.receiver = receiver.get();
  platform.shell = shell.get();
  platform.workers = ostrel::JobWorkers(std::getenv("OSTREL_WORKERS"), std::thread::hardware_concurrency());
  return ostrel::RunService(ostrel::ArgumentsTextFromArgv(argc, argv), platform);
}
