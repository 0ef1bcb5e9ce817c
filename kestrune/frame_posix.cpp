// The frame on Linux: there is no window system. A modal dialog runs its
// initialisation and returns the result that EndDialog was given (or
// IDCANCEL, as if the user had closed it); the window operations find no
// window and do nothing.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestrune/frame.h"
#include "text/text.h"

namespace ostrel::kestrune {

bool FrameApp::InitInstance() { return true; }

IconHandle FrameApp::LoadAppIcon(int) const { return nullptr; }

std::intptr_t FrameDialog::DoModal() {
  ended_ = false;
  endResult_ = kIdCancelResult;
  (void)templateId_;
  OnInitDialog();
  return ended_ ? endResult_ : kIdCancelResult;
}

void FrameDialog::EndWindow(int) {}
MenuHandle FrameDialog::GetSystemMenu(bool) const { return nullptr; }
bool FrameDialog::AppendMenuItem(MenuHandle, unsigned, std::uintptr_t, const std::string&) const { return false; }
void FrameDialog::SetIcon(IconHandle, bool) {}
bool FrameDialog::IsIconic() const { return false; }
ClientRect FrameDialog::GetClientRect() const { return {}; }
std::intptr_t FrameDialog::SendToSelf(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  std::intptr_t result = 0;
  DispatchWithRouting(message, wParam, lParam, result);
  return result;
}

PaintContext::PaintContext(FrameDialog& window) : window_(window) {}
PaintContext::~PaintContext() = default;
void PaintContext::DrawIcon(int, int, IconHandle) {}

bool LoadResourceString(unsigned id, std::string& text) {
  // The one string of the program: the About entry of the system menu.
  if (id != 101) return false;
  text = "关于 Kestrune(&A)...";
  return true;
}

int SystemMetric(int index) { return index == kSmCxIcon || index == kSmCyIcon ? 32 : 0; }

bool InitCommonControls(unsigned) { return true; }

void TraceAppMsg(const std::u16string& text) { std::fprintf(stderr, "AppMsg: %s", ToUtf8(text).c_str()); }

void ReportAssertion(const char* file, int line) { std::fprintf(stderr, "assertion failed: %s(%d)\n", file, line); }

std::u16string ProgramFileText() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return FromUtf8(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

void EnableControlContainer() {}
void UseNativeVisualManager() {}

}  // namespace ostrel::kestrune
