// On Windows the service reads the registry key itself, in the 32-bit view
// (the product is a 32-bit program).
#include <windows.h>

#include <stdexcept>
#include <string>

#include "test_support/test_settings.h"

namespace ostrel::testing {

namespace {

// Opened under HKEY_LOCAL_MACHINE with KEY_WOW64_32KEY.
constexpr const wchar_t* kKey = L"SOFTWARE\\Sorvane";

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

void DeleteKey() {
  HKEY software = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &software) != ERROR_SUCCESS) {
    return;
  }
  // Values and subkeys go first, then the key itself in the 32-bit view; when the key is missing
  // these calls simply fail, so callers need not check.
  RegDeleteTreeW(software, L"Sorvane");
  RegDeleteKeyExW(software, L"Sorvane", KEY_WOW64_32KEY, 0);
  RegCloseKey(software);
}

void Check(LSTATUS status, const char* what) {
  if (status != ERROR_SUCCESS) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
}

}  // namespace

// Later tests then start without the key.
TestSettings::~TestSettings() { DeleteKey(); }

std::map<std::string, std::string> TestSettings::Apply() {
  // Deleting first makes Apply replace earlier settings instead of merging with them.
  DeleteKey();
  HKEY key = nullptr;
  Check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key,
                        nullptr),
        "creating HKLM\\SOFTWARE\\Sorvane");
  try {
    for (const auto& [name, value] : texts_) {
      // The stored bytes include the terminator, as programs write them.
      const std::wstring text(value.begin(), value.end());
      // The size is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8.
      Check(RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            "writing a text value");
    }
    for (const auto& [name, value] : dwords_) {
      const DWORD dword = value;
      Check(RegSetValueExW(key, Wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof dword),
            "writing a DWORD value");
    }
  } catch (...) {
    // Values already written stay until the next DeleteKey.
    RegCloseKey(key);
    throw;
  }
  RegCloseKey(key);
  // The program reads the registry itself, so no extra environment is needed.
  return {};
}

}  // namespace ostrel::testing
