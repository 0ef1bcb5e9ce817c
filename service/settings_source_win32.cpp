// Settings on Windows: HKEY_LOCAL_MACHINE\SOFTWARE\Sorvane, opened for
// querying values only. The 64-bit build reads the 32-bit view, so that both
// builds read the same settings as the 32-bit product.
#include <windows.h>

#include <string>

#include "service/settings.h"

namespace ostrel {

namespace {

#if defined(_WIN64)
constexpr REGSAM kView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kView = 0;
#endif

class RegistrySettings final : public SettingsSource {
 public:
  explicit RegistrySettings(HKEY key) : key_(key) {}
  ~RegistrySettings() override { RegCloseKey(key_); }

  bool Query(std::u16string_view name, std::uint8_t* buffer, std::size_t capacity, std::size_t* size) override {
    const std::wstring wideName(name.begin(), name.end());
    DWORD bytes = static_cast<DWORD>(capacity);
    // The value's type is not asked for: its bytes are taken as they are.
    const LSTATUS status = RegQueryValueExW(key_, wideName.c_str(), nullptr, nullptr, buffer, &bytes);
    *size = bytes;
    return status == ERROR_SUCCESS;
  }

 private:
  HKEY key_;
};

}  // namespace

std::unique_ptr<SettingsSource> OpenSystemSettings() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sorvane", 0, KEY_QUERY_VALUE | kView, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return std::make_unique<RegistrySettings>(key);
}

}  // namespace ostrel
