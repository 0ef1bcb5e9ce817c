// The receiver on Windows: a top-level window found by its title, told by
// WM_COPYDATA.
#include <windows.h>

#include <string>

#include "service/receiver_channel.h"

namespace ostrel {

namespace {

class WindowEndpoint : public ReceiverEndpoint {
 public:
  WindowEndpoint(HWND window, std::chrono::milliseconds limit) : window_(window), limit_(limit) {}

  void Send(const ReceiverRecord& record) override {
    COPYDATASTRUCT data{};
    data.dwData = 0;
    data.cbData = static_cast<DWORD>(record.size());
    data.lpData = const_cast<std::uint8_t*>(record.data());
    DWORD_PTR result = 0;
    // wParam 0: the service has no window of its own. A receiver that does
    // not handle the message within the limit, or whose thread hangs, no
    // longer holds the job.
    SendMessageTimeoutW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK | SMTO_ABORTIFHUNG,
                        static_cast<UINT>(limit_.count()), &result);
  }

 private:
  HWND window_;
  std::chrono::milliseconds limit_;
};

class WindowChannel : public ReceiverChannel {
 public:
  explicit WindowChannel(std::chrono::milliseconds limit) : limit_(limit) {}

  ReceiverLookup Find(std::u16string_view title) override {
    const std::wstring name(title.begin(), title.end());
    ReceiverLookup lookup;
    // Cleared first, so that the code taken afterwards is the lookup's own
    // and not one left over from an earlier call.
    SetLastError(ERROR_SUCCESS);
    HWND window = FindWindowW(nullptr, name.c_str());
    if (window == nullptr) {
      lookup.error = GetLastError();
      return lookup;
    }
    lookup.endpoint = std::make_unique<WindowEndpoint>(window, limit_);
    return lookup;
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<ReceiverChannel> MakeSystemReceiverChannel(std::chrono::milliseconds limit) {
  return std::make_unique<WindowChannel>(limit);
}

}  // namespace ostrel
