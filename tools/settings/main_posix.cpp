// ostrel-settings on Linux: the settings file named by OSTREL_SETTINGS
// (default /etc/ostrel/settings.reg).
#include <cstdio>

#include "text/text.h"
#include "tools/settings/settings_program.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  // Each argument is converted from UTF-8 to UTF-16 for Run.
  for (int i = 1; i < argc; ++i) args.push_back(ostrel::FromUtf8(argv[i]));
  // The environment is owned here and only lent to platform as a raw pointer, so it must outlive
  // Run.
  std::unique_ptr<ostrel::CheckEnvironment> environment = ostrel::MakeSystemCheckEnvironment();
  ostrel::settings_tool::Platform platform;
  platform.open = ostrel::OpenSystemSettings;
  platform.write = ostrel::WriteSystemSetting;
  platform.location = ostrel::SystemSettingsLocation();
  platform.environment = environment.get();
  // Paths are checked by Linux rules.
  platform.windowsPaths = false;
  ostrel::settings_tool::Output output;
  const int code = ostrel::settings_tool::Run(args, platform, output);
  const std::string out = ostrel::ToUtf8(output.out);
  const std::string err = ostrel::ToUtf8(output.err);
  // Output is written and flushed before the errors, so the two come out in that order.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return code;
}
