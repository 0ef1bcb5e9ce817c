// The frame on the Win32 API.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "kestrune/frame.h"

namespace ostrel::kestrune {

// The header keeps its own copies of these Win32 values so that it needs no windows.h. These
// checks stop the build if any copy differs from the system's value.
static_assert(kWmPaint == WM_PAINT && kWmIconEraseBkgnd == WM_ICONERASEBKGND &&
              kWmQueryDragIcon == WM_QUERYDRAGICON && kWmCommand == WM_COMMAND && kWmSysCommand == WM_SYSCOMMAND);
static_assert(kIdOkResult == IDOK && kIdCancelResult == IDCANCEL && kMfString == MF_STRING &&
              kMfSeparator == MF_SEPARATOR && kSmCxIcon == SM_CXICON && kSmCyIcon == SM_CYICON &&
              kIccWin95Classes == ICC_WIN95_CLASSES && kRestartManagerSupportRestart == 1);
// Wide and ProgramFileText reinterpret between wchar_t and char16_t text, which needs the two to
// be the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {

// The program file's module handle, where dialog templates, icons and strings are looked up.
HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

HWND Hwnd(WindowHandle handle) { return static_cast<HWND>(handle); }

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// Messages whose result a dialog procedure returns itself instead of
// putting it in DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
  switch (message) {
    case WM_QUERYDRAGICON:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return true;
    default:
      return false;
  }
}

// Finds the FrameDialog through the window's user data and passes the message to its message map.
// Returning FALSE leaves the message to the system's dialog handling.
INT_PTR CALLBACK DialogProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // lParam is the this pointer that DoModal passed to DialogBoxParamW. It is stored before
  // OnInitDialog so that messages sent during initialisation find the object. The return value
  // tells the system whether to set the focus.
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<FrameDialog*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
    dialog->m_hWnd = hwnd;
    return dialog->OnInitDialog() ? TRUE : FALSE;
  }
  auto* dialog = reinterpret_cast<FrameDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that arrive before WM_INITDIALOG find no object and get default handling.
  if (dialog == nullptr) return FALSE;
  // WM_NCDESTROY is the last message, so clearing the pointer keeps any later lookup from reaching
  // the dialog object.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return FALSE;
  }
  std::intptr_t result = 0;
  // Unhandled messages and messages whose handler called Default() return FALSE, leaving them to
  // the system.
  if (!dialog->DispatchWithRouting(message, wParam, lParam, result)) return FALSE;
  if (ReturnsResultDirectly(message)) return static_cast<INT_PTR>(result);
  // For all other messages the dialog returns TRUE, and the system reads the result from
  // DWLP_MSGRESULT.
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace

bool FrameApp::InitInstance() {
  if ((m_dwRestartManagerSupportFlags & kRestartManagerSupportRestart) != 0) {
    RegisterApplicationRestart(nullptr, 0);
  }
  return true;
}

IconHandle FrameApp::LoadAppIcon(int resourceId) const {
  return LoadIconW(Instance(), MAKEINTRESOURCEW(resourceId));
}

// DialogBoxParamW runs the modal loop and returns only after ::EndDialog, giving EndDialog's
// result, or -1 when the dialog cannot be made. The window is gone by then, so m_hWnd is cleared.
std::intptr_t FrameDialog::DoModal() {
  ended_ = false;
  endResult_ = kIdCancelResult;
  const INT_PTR result = DialogBoxParamW(Instance(), MAKEINTRESOURCEW(templateId_), Hwnd(OwnerWindow()),
                                         DialogProcedure, reinterpret_cast<LPARAM>(this));
  m_hWnd = nullptr;
  return result;
}

void FrameDialog::EndWindow(int result) {
  // With no window (before WM_INITDIALOG or after DoModal), nothing is closed, but endResult_ was
  // still recorded.
  if (m_hWnd != nullptr) ::EndDialog(Hwnd(m_hWnd), result);
}

MenuHandle FrameDialog::GetSystemMenu(bool revert) const {
  if (m_hWnd == nullptr) return nullptr;
  return ::GetSystemMenu(Hwnd(m_hWnd), revert ? TRUE : FALSE);
}

bool FrameDialog::AppendMenuItem(MenuHandle menu, unsigned flags, std::uintptr_t id, const std::string& text) const {
  // A separator item takes no text, so it gets a null pointer.
  const char* item = (flags & kMfSeparator) != 0 ? nullptr : text.c_str();
  return AppendMenuA(static_cast<HMENU>(menu), flags, id, item) != FALSE;
}

void FrameDialog::SetIcon(IconHandle icon, bool big) {
  if (m_hWnd == nullptr) return;
  SendMessageW(Hwnd(m_hWnd), WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

bool FrameDialog::IsIconic() const { return m_hWnd != nullptr && ::IsIconic(Hwnd(m_hWnd)) != FALSE; }

ClientRect FrameDialog::GetClientRect() const {
  RECT rect{};
  if (m_hWnd != nullptr) ::GetClientRect(Hwnd(m_hWnd), &rect);
  return {rect.left, rect.top, rect.right, rect.bottom};
}

std::intptr_t FrameDialog::SendToSelf(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  // The message goes through DialogProcedure. SendMessageW returns the value that the procedure
  // stored in DWLP_MSGRESULT, or returned directly for the listed messages.
  return SendMessageW(Hwnd(m_hWnd), message, wParam, lParam);
}

// The PAINTSTRUCT is kept on the heap behind state_ so that frame.h needs no Win32 types. The
// destructor pairs EndPaint with this BeginPaint on the same window.
PaintContext::PaintContext(FrameDialog& window) : window_(window) {
  auto* paint = new PAINTSTRUCT{};
  state_ = paint;
  device_ = BeginPaint(Hwnd(window_.m_hWnd), paint);
}

PaintContext::~PaintContext() {
  auto* paint = static_cast<PAINTSTRUCT*>(state_);
  EndPaint(Hwnd(window_.m_hWnd), paint);
  delete paint;
}

void PaintContext::DrawIcon(int x, int y, IconHandle icon) { ::DrawIcon(static_cast<HDC>(device_), x, y, static_cast<HICON>(icon)); }

bool LoadResourceString(unsigned id, std::string& text) {
  std::vector<char> buffer(256);
  for (;;) {
    // LoadStringA copies at most size-1 characters, so a length that fills the buffer may be cut
    // short. With 256 bytes, a length of 255 fails 256 < 256, so the buffer doubles to 512 and the
    // string loads again. Zero means the string is missing.
    const int length = LoadStringA(Instance(), id, buffer.data(), static_cast<int>(buffer.size()));
    if (length <= 0) {
      text.clear();
      return false;
    }
    if (static_cast<std::size_t>(length) + 1 < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int SystemMetric(int index) { return GetSystemMetrics(index); }

bool InitCommonControls(unsigned classes) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = classes;
  return InitCommonControlsEx(&controls) != FALSE;
}

void TraceAppMsg(const std::u16string& text) { OutputDebugStringW(Wide(u"AppMsg: " + text)); }

void ReportAssertion(const char* file, int line) {
  const std::string text = std::string("Kestrune: assertion failed: ") + file + "(" + std::to_string(line) + ")\n";
  OutputDebugStringA(text.c_str());
}

std::u16string ProgramFileText() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // GetModuleFileNameW returns the buffer size when it truncates the path. The buffer then
    // doubles from MAX_PATH, and once it holds 32768 characters a truncated result gives an empty
    // string.
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

void EnableControlContainer() {}
void UseNativeVisualManager() {}

}  // namespace ostrel::kestrune
