// ostrel-settings on Windows: the key HKEY_LOCAL_MACHINE\SOFTWARE\Sorvane in
// the 32-bit view, as the service reads it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "text/text.h"
#include "tools/settings/settings_program.h"

namespace {

// A console shows the text as it is; into a file or a pipe it goes as UTF-8.
void Write(DWORD which, const std::u16string& text) {
  if (text.empty()) return;
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(handle, &mode)) {
    std::wstring wide;
    for (char16_t c : text) {
      if (c == u'\n') wide += L'\r';
      wide += static_cast<wchar_t>(c);
    }
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  const std::string bytes = ostrel::ToUtf8(text);
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg(argv[i]);
    args.emplace_back(arg.begin(), arg.end());
  }
  std::unique_ptr<ostrel::CheckEnvironment> environment = ostrel::MakeSystemCheckEnvironment();
  ostrel::settings_tool::Platform platform;
  platform.open = ostrel::OpenSystemSettings;
  platform.write = ostrel::WriteSystemSetting;
  platform.location = ostrel::SystemSettingsLocation();
  platform.environment = environment.get();
  platform.windowsPaths = true;
  ostrel::settings_tool::Output output;
  const int code = ostrel::settings_tool::Run(args, platform, output);
  Write(STD_OUTPUT_HANDLE, output.out);
  Write(STD_ERROR_HANDLE, output.err);
  return code;
}
