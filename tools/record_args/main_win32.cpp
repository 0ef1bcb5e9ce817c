// ostrel-record-args (Windows): appends its raw command line and the
// arguments CommandLineToArgvW finds in it as one JSON line.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "text/text.h"
#include "tools/record_args/record_json.h"

namespace {

// Widens each wchar_t to char16_t one at a time, which holds on Windows where wchar_t is UTF-16; a
// null pointer becomes empty text.
std::string Utf8(const wchar_t* text) {
  const std::wstring wide(text ? text : L"");
  return ostrel::ToUtf8(std::u16string(wide.begin(), wide.end()));
}

std::wstring RecordFile() {
  // With a null buffer the call gives the size needed including the terminating null, so n > 1
  // means a non-empty value. The second call gives the length without the null, which the resize
  // keeps.
  DWORD n = GetEnvironmentVariableW(L"OSTREL_RECORD_ARGS_FILE", nullptr, 0);
  if (n > 1) {
    std::wstring named(n, L'\0');
    n = GetEnvironmentVariableW(L"OSTREL_RECORD_ARGS_FILE", named.data(), n);
    named.resize(n);
    return named;
  }
  // Otherwise the record goes beside the executable: its full path, up to 32768 units, plus
  // ".json".
  std::wstring self(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(length);
  return self + L".json";
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  ostrel::record_args::ArgsRecord record;
  const wchar_t* commandLine = GetCommandLineW();
  record.commandLine = Utf8(commandLine);
  int count = 0;
  // CommandLineToArgvW splits the same raw line; if it fails, only commandLine is recorded.
  if (wchar_t** argv = CommandLineToArgvW(commandLine, &count)) {
    if (count > 0) record.program = Utf8(argv[0]);
    for (int i = 1; i < count; ++i) record.args.push_back(Utf8(argv[i]));
    LocalFree(argv);
  }
  const std::string line = ostrel::record_args::RecordLine(record);
  // FILE_APPEND_DATA with OPEN_ALWAYS creates the file if needed and puts each write at its end,
  // while the sharing flags let other starts open it too.
  HANDLE file = CreateFileW(RecordFile().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == line.size() ? 0 : 1;
}
