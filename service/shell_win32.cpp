/*
 * Starts programs and opens documents on Windows through ShellExecuteW with the "open" verb; the
 * texts are passed on unsplit.
 */
#include "service/shell.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>

namespace ostrel {

namespace {

// Copies unit by unit, which keeps UTF-16 intact where wchar_t is 16 bits, as on Windows.
std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

bool Execute(const std::u16string& file, const std::u16string* parameters) {
  const std::wstring wideFile = Wide(file);
  const std::wstring wideParameters = parameters ? Wide(*parameters) : std::wstring();
  HINSTANCE result = ShellExecuteW(nullptr, L"open", wideFile.c_str(), parameters ? wideParameters.c_str() : nullptr,
                                   nullptr, SW_SHOW);
  // ShellExecuteW returns a value above 32 on success and an error code otherwise.
  return reinterpret_cast<std::intptr_t>(result) > 32;
}

class Win32Shell final : public Shell {
 public:
  bool StartProgram(const std::u16string& program, const std::u16string& parameters) override {
    return Execute(program, &parameters);
  }
  // The whole documents text goes as the file to open, with no parameters.
  bool OpenDocuments(const std::u16string& documents) override { return Execute(documents, nullptr); }
};

}  // namespace

std::unique_ptr<Shell> MakeSystemShell() { return std::make_unique<Win32Shell>(); }

}  // namespace ostrel
