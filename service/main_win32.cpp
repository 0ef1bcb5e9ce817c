// ostrel.exe: a GUI-subsystem program without a window; the spooler side
// starts it as `ostrel.exe "<base path>" <page count>`.
#include <windows.h>

#include <cstdlib>
#include <thread>

#include "service/entry.h"
#include "service/page_workers.h"
#include "service/receiver_channel.h"
#include "service/shell.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
  std::unique_ptr<ostrel::ReceiverChannel> receiver = ostrel::MakeSystemReceiverChannel();
  std::unique_ptr<ostrel::Shell> shell = ostrel::MakeSystemShell();
  ostrel::ServicePlatform platform;
  platform.openSettings = ostrel::OpenSystemSettings;
  platform.receiver = receiver.get();
  platform.shell = shell.get();
  platform.workers = ostrel::JobWorkers(std::getenv("OSTREL_WORKERS"), std::thread::hardware_concurrency());
  const wchar_t* text = arguments != nullptr ? arguments : L"";
  const std::u16string argumentsText(text, text + wcslen(text));
  return ostrel::RunService(argumentsText, platform);
}
