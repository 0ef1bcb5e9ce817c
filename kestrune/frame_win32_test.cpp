// The frame on the real Win32 API: the main dialog made from its template
// (linked into this test), left open by a system that does not end it, so
// that its system menu, About box, drag icon and default handling can be
// worked from a second thread like a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "kestrune/kestrune.h"
#include "kestrune/kestrunedlg.h"
#include "kestrune/testing/fake_system.h"

namespace ostrel::kestrune {
namespace {

HWND WaitForWindow(const wchar_t* caption, HWND owner, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    for (HWND window = FindWindowExW(nullptr, nullptr, L"#32770", caption); window != nullptr;
         window = FindWindowExW(nullptr, window, L"#32770", caption)) {
      if (IsWindowVisible(window) && (owner == nullptr || GetWindow(window, GW_OWNER) == owner)) return window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return nullptr;
}

struct Observed {
  bool mainShown = false;
  int menuItems = 0;
  bool separatorBeforeAbout = false;
  UINT aboutId = 0;
  std::wstring aboutText;
  HICON bigIcon = nullptr;
  HICON dragIcon = nullptr;
  int aboutBoxesOpened = 0;
  bool otherCommandOpenedAbout = false;
  std::wstring aboutCaption;
};

TEST(FrameOnWin32, MainDialogSystemMenuAboutBoxAndDefaultHandling) {
  CKestruneApp app;  // LoadAppIcon and the application title
  testing::FakeSystem system;
  CKestruneDlg dlg;
  dlg.UseSystem(&system);
  app.m_pMainWnd = &dlg;  // as InitInstance does: it owns the About box
  ASSERT_NE(dlg.m_hAppIcon, nullptr);

  Observed seen;
  std::thread user([&seen] {
    HWND main = WaitForWindow(L"Kestrune", nullptr, std::chrono::seconds(30));
    seen.mainShown = main != nullptr;
    if (main == nullptr) return;
    HMENU menu = GetSystemMenu(main, FALSE);
    seen.menuItems = GetMenuItemCount(menu);
    if (seen.menuItems >= 2) {
      MENUITEMINFOW separator{};
      separator.cbSize = sizeof(separator);
      separator.fMask = MIIM_FTYPE;
      GetMenuItemInfoW(menu, seen.menuItems - 2, TRUE, &separator);
      seen.separatorBeforeAbout = (separator.fType & MFT_SEPARATOR) != 0;
      seen.aboutId = GetMenuItemID(menu, seen.menuItems - 1);
      wchar_t text[128] = {};
      GetMenuStringW(menu, seen.menuItems - 1, text, 128, MF_BYPOSITION);
      seen.aboutText = text;
    }
    seen.bigIcon = reinterpret_cast<HICON>(SendMessageW(main, WM_GETICON, ICON_BIG, 0));
    seen.dragIcon = reinterpret_cast<HICON>(SendMessageW(main, WM_QUERYDRAGICON, 0, 0));

    // Every id of the About block opens the About box.
    for (WPARAM id : {0x0010, 0x0013, 0x001F}) {
      PostMessageW(main, WM_SYSCOMMAND, id, 0);
      HWND about = WaitForWindow(L"关于 Kestrune", main, std::chrono::seconds(10));
      if (about == nullptr) continue;
      ++seen.aboutBoxesOpened;
      wchar_t caption[64] = {};
      GetWindowTextW(about, caption, 64);
      seen.aboutCaption = caption;
      SendMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (IsWindow(about) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    // Another command goes on to the default handling: no About box.
    PostMessageW(main, WM_SYSCOMMAND, 0x0020, 0);
    seen.otherCommandOpenedAbout = WaitForWindow(L"关于 Kestrune", main, std::chrono::milliseconds(700)) != nullptr;

    // Whatever went wrong above, leave no About box open.
    for (HWND about = FindWindowExW(nullptr, nullptr, L"#32770", L"关于 Kestrune"); about != nullptr;
         about = FindWindowExW(nullptr, nullptr, L"#32770", L"关于 Kestrune")) {
      SendMessageW(about, WM_COMMAND, IDCANCEL, 0);
      if (IsWindow(about)) break;
    }

    // Closing through the system menu reaches the default handling, which
    // turns it into IDCANCEL.
    PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  });

  const std::intptr_t result = dlg.DoModal();
  user.join();

  ASSERT_TRUE(seen.mainShown) << "the main dialog did not appear";
  EXPECT_EQ(result, IDCANCEL);
  // The installation ran inside the initialisation; this system left the
  // dialog open.
  EXPECT_EQ(system.calls.back(), "EndDialog 1");
  EXPECT_TRUE(seen.separatorBeforeAbout);
  EXPECT_EQ(seen.aboutId, 0x0010u);
  // The menu text is ANSI: its Chinese characters read right only under a
  // Chinese code page.
  EXPECT_NE(seen.aboutText.find(L" Kestrune(&A)..."), std::wstring::npos);
  EXPECT_EQ(seen.bigIcon, static_cast<HICON>(dlg.m_hAppIcon));
  EXPECT_EQ(seen.dragIcon, static_cast<HICON>(dlg.m_hAppIcon));
  EXPECT_EQ(seen.aboutBoxesOpened, 3);
  EXPECT_EQ(seen.aboutCaption, L"关于 Kestrune");
  EXPECT_FALSE(seen.otherCommandOpenedAbout);
}

}  // namespace
}  // namespace ostrel::kestrune
