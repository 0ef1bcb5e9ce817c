// The receiver on Windows: a top-level window found by its title, told by
// WM_COPYDATA.
#include <windows.h>

#include <string>

#include "service/receiver_channel.h"

namespace ostrel {

namespace {

class WindowEndpoint : public ReceiverEndpoint {
 public:
  WindowEndpoint(HWND window, SendPatience& patience) : window_(window), patience_(patience) {}

  void Send(const ReceiverRecord& record) override {
    COPYDATASTRUCT data{};
    data.dwData = 0;
    data.cbData = static_cast<DWORD>(record.size());
    data.lpData = const_cast<std::uint8_t*>(record.data());
    DWORD_PTR result = 0;
    // wParam 0: the service has no window of its own. A receiver that does
    // not handle the message within the limit, or whose thread hangs, no
    // longer holds the job.
    const LRESULT handled =
        SendMessageTimeoutW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK | SMTO_ABORTIFHUNG,
                            static_cast<UINT>(patience_.next().count()), &result);
    // A window that is gone is not a stalled one.
    patience_.Answered(handled != 0 || GetLastError() != ERROR_TIMEOUT);
  }

 private:
  HWND window_;
  SendPatience& patience_;
};

class WindowChannel : public ReceiverChannel {
 public:
  explicit WindowChannel(std::chrono::milliseconds limit) : patience_(limit) {}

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
    lookup.endpoint = std::make_unique<WindowEndpoint>(window, patience_);
    return lookup;
  }

 private:
  SendPatience patience_;  // for the whole job: one channel serves it
};

}  // namespace

std::unique_ptr<ReceiverChannel> MakeSystemReceiverChannel(std::chrono::milliseconds limit) {
  return std::make_unique<WindowChannel>(limit);
}

}  // namespace ostrel
