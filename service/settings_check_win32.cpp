// The machine as the settings checks see it, on Windows.
#include <windows.h>

#include <string>

#include "service/receiver_channel.h"
#include "service/settings_check.h"
#include "text/text.h"

namespace ostrel {

namespace {

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

class Win32CheckEnvironment final : public CheckEnvironment {
 public:
  PathKind Kind(const std::u16string& path) override {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kFolder;
    return PathKind::kFile;
  }
  // Opened as the service opens its log.
  bool CanAppendTo(const std::u16string& file) override {
    const HANDLE handle = CreateFileW(Wide(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  }
  // Rights on Windows are lists that only the system can judge: a file is
  // made there and goes again when it is closed.
  bool CanCreateIn(const std::u16string& folder) override {
    std::u16string name = folder;
    if (!name.empty() && name.back() != u'\\' && name.back() != u'/') name += u'\\';
    name += u"ostrel-settings-check-" + DecimalText(GetCurrentProcessId()) + u".tmp";
    const HANDLE handle = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  }
  // The shell starts a program or opens a document with its program.
  bool CanRun(const std::u16string& file) override { return Kind(file) == PathKind::kFile; }
  bool FindsProgram(const std::u16string& name) override {
    wchar_t found[MAX_PATH];
    return SearchPathW(nullptr, Wide(name).c_str(), L".exe", MAX_PATH, found, nullptr) > 0;
  }
  bool ReceiverListening(std::u16string_view title) override {
    std::unique_ptr<ReceiverChannel> channel = MakeSystemReceiverChannel();
    return channel->Find(title).endpoint != nullptr;
  }
};

}  // namespace

std::unique_ptr<CheckEnvironment> MakeSystemCheckEnvironment() { return std::make_unique<Win32CheckEnvironment>(); }

}  // namespace ostrel
