// Settings on Windows: HKEY_LOCAL_MACHINE\SOFTWARE\Sorvane, opened for
// querying values only (and by the settings program for setting them). The
// 64-bit build uses the 32-bit view, so that both builds read and write the
// same settings as the 32-bit product.
#include <windows.h>

#include <string>

#include "service/settings.h"
#include "text/text.h"

namespace ostrel {

namespace {

#if defined(_WIN64)
// This flag is OR-ed into every access mask in this file. On the 64-bit build it sends
// HKEY_LOCAL_MACHINE\SOFTWARE to the 32-bit view; a 32-bit build needs no flag.
constexpr REGSAM kView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kView = 0;
#endif

constexpr const wchar_t* kKeyPath = L"SOFTWARE\\Sorvane";

// Owns the one key handle opened by OpenSystemSettings and closes it when destroyed.
class RegistrySettings final : public SettingsSource {
 public:
  explicit RegistrySettings(HKEY key) : key_(key) {}
  ~RegistrySettings() override { RegCloseKey(key_); }

  // The name is widened unit by unit, since wchar_t is 16-bit UTF-16 on Windows. A missing value
  // gives false with *size 0. A value larger than capacity gives ERROR_MORE_DATA, so the result is
  // false but *size holds the full length, which lets the caller tell a too-long value from an
  // absent one.
  bool Query(std::u16string_view name, std::uint8_t* buffer, std::size_t capacity, std::size_t* size) override {
    const std::wstring wideName(name.begin(), name.end());
    DWORD bytes = static_cast<DWORD>(capacity);
    // The value's type is not asked for: its bytes are taken as they are.
    const LSTATUS status = RegQueryValueExW(key_, wideName.c_str(), nullptr, nullptr, buffer, &bytes);
    *size = (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) ? bytes : 0;
    return status == ERROR_SUCCESS;
  }

 private:
  HKEY key_;
};

// FormatMessageW allocates the text itself, hence the pointer-to-pointer cast, and the text must
// be released with LocalFree. System messages end in a line break, which is trimmed. A code with
// no message becomes "system error" followed by its decimal number.
std::u16string SystemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message;
  if (length > 0 && text != nullptr) message.assign(text, text + length);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' ')) {
    message.pop_back();
  }
  if (message.empty()) message = u"system error " + DecimalText(code);
  return message;
}

// Access denied becomes kNoAccess with advice to use an elevated prompt. Any other status becomes
// kFailed with the system's text. Both messages start with what was attempted.
SettingsWriteResult Failure(LSTATUS status, std::u16string_view what) {
  SettingsWriteResult result;
  if (status == ERROR_ACCESS_DENIED) {
    result.status = SettingsWriteResult::kNoAccess;
    result.message = std::u16string(what) + u": access denied. Changing the settings needs administrator rights: " +
                     u"run it from a command prompt started with \"Run as administrator\".";
  } else {
    result.status = SettingsWriteResult::kFailed;
    result.message = std::u16string(what) + u": " + SystemErrorText(static_cast<DWORD>(status));
  }
  return result;
}

}  // namespace

// The key is opened for querying only. Any failure, a missing key included, returns null, which
// LoadSettings treats as all defaults.
std::unique_ptr<SettingsSource> OpenSystemSettings() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_QUERY_VALUE | kView, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return std::make_unique<RegistrySettings>(key);
}

std::u16string SystemSettingsLocation() {
  return u"registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane (32-bit view)";
}

// Setting a value creates the key when it is missing. Removing only opens the key, and a missing
// key or a missing value counts as done, so removing twice succeeds.
SettingsWriteResult WriteSystemSetting(std::u16string_view name, const std::optional<std::u16string>& text) {
  const std::wstring wideName(name.begin(), name.end());
  HKEY key = nullptr;
  if (text) {
    const LSTATUS created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_SET_VALUE | kView,
                                            nullptr, &key, nullptr);
    if (created != ERROR_SUCCESS) return Failure(created, u"cannot open HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane");
    // Stored with its terminator, as the service expects a string value.
    const std::wstring wide(text->begin(), text->end());
    // For "true" this is (4 + 1) * 2 = 10 bytes, as the Windows test checks.
    const LSTATUS set = RegSetValueExW(key, wideName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                       static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    // The key is closed before the result is checked, so the handle is released on failure too.
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) return Failure(set, u"cannot write the value " + std::u16string(name));
    return {SettingsWriteResult::kDone, u""};
  }
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_SET_VALUE | kView, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return {SettingsWriteResult::kDone, u""};
  if (opened != ERROR_SUCCESS) return Failure(opened, u"cannot open HKEY_LOCAL_MACHINE\\SOFTWARE\\Sorvane");
  const LSTATUS deleted = RegDeleteValueW(key, wideName.c_str());
  RegCloseKey(key);
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
    return Failure(deleted, u"cannot remove the value " + std::u16string(name));
  }
  return {SettingsWriteResult::kDone, u""};
}

}  // namespace ostrel
