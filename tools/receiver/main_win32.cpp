// ostrel-receiver on Windows: a hidden top-level window with the title,
// which prints every WM_COPYDATA record it is sent.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "service/receiver_record.h"
#include "tools/receiver/receiver_output.h"

namespace {

using namespace ostrel;

// Ties the class registration in wmain to the window created from it.
constexpr wchar_t kWindowClass[] = L"OstrelReceiverWindow";

// Runs on the thread that calls GetMessageW in wmain. The options pointer is read from
// GWLP_USERDATA, which is set only after creation and cleared before destruction, so a null read
// never stops the loop.
LRESULT CALLBACK ReceiverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      // Only a whole record is a message; anything else is ignored.
      if (data == nullptr || data->cbData != kReceiverRecordSize) return TRUE;
      if (auto received = ParseReceiverRecord(data->lpData, data->cbData)) {
        const std::string line = ReceiverJsonLine(*received);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        const auto* options = reinterpret_cast<const ReceiverOptions*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // The loop quits only after the line is printed, so the "end" record itself appears in the
        // output.
        if (options != nullptr && options->untilEnd && received->text == u"end") PostQuitMessage(0);
      }
      return TRUE;
    }
    case WM_DESTROY:
      // Ends the message loop when the window is destroyed.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

int Fail(const char* what) {
  std::fprintf(stderr, "ostrel-receiver: %s (error %lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The same bytes as on Linux: UTF-8 lines ending in "\n" only.
  _setmode(_fileno(stdout), _O_BINARY);
  // Lets a console show the UTF-8 bytes written to stdout as the text they encode.
  SetConsoleOutputCP(CP_UTF8);

  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument(argv[i]);
    // wchar_t holds 16-bit units on Windows, so each unit copies into char16_t unchanged.
    arguments.emplace_back(argument.begin(), argument.end());
  }
  auto options = ParseReceiverOptions(arguments);
  if (!options) {
    std::fputs(kReceiverUsage, stderr);
    return 2;
  }

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = ReceiverWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (RegisterClassExW(&windowClass) == 0) return Fail("cannot register the window class");

  const std::wstring title(options->title.begin(), options->title.end());
  // A top-level window, so that a lookup by title finds it; never shown.
  HWND window = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return Fail("cannot create the window");
  // Points into options, which lives until wmain returns; the pointer is cleared again before
  // DestroyWindow.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&*options));

  std::fputs("listening\n", stderr);
  std::fflush(stderr);

  MSG message;
  BOOL got;
  // GetMessageW returns 0 on WM_QUIT and -1 on failure. Both end the loop, and -1 gives exit code
  // 1.
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
  return got < 0 ? 1 : 0;
}
