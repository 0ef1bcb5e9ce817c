// ostrel-settings: shows, checks and changes the service's settings, read
// exactly as the service reads them.
//
//   ostrel-settings show  [--json] [--base PATH]
//   ostrel-settings check [--json] [--base PATH]
//   ostrel-settings set   [--force] NAME VALUE
//   ostrel-settings unset [--force] NAME
//
// Exit codes: check gives 0 without findings, 1 with warnings only, 2 with
// errors; set and unset give 2 when the change is refused. 3 is a wrong
// command line, 4 a change that could not be written.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/settings.h"
#include "service/settings_check.h"

namespace ostrel::settings_tool {

inline constexpr int kExitWarnings = 1;
inline constexpr int kExitErrors = 2;
inline constexpr int kExitUsage = 3;
inline constexpr int kExitNotWritten = 4;

// What the program uses of the system; tests put fakes in.
struct Platform {
  SettingsOpener open;
  std::function<SettingsWriteResult(std::u16string_view, const std::optional<std::u16string>&)> write;
  std::u16string location;  // where the settings are, in words
  CheckEnvironment* environment = nullptr;
  bool windowsPaths = false;
};

struct Output {
  std::u16string out;  // standard output
  std::u16string err;  // standard error
};

// Runs one command (arguments after the program's name); the exit code.
int Run(const std::vector<std::u16string>& args, const Platform& platform, Output& output);

}  // namespace ostrel::settings_tool
