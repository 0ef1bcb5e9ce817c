// The installer's own small application frame: an application object, modal
// dialogs made from resource templates, message maps as tables, and the few
// window operations the installer uses. Its two implementations are
// frame_win32.cpp (the Win32 API) and frame_posix.cpp (no window: a modal
// dialog runs its initialisation and returns what EndDialog was given).
// This header includes no OS header; handles are opaque pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrel::kestrune {

using WindowHandle = void*;
using IconHandle = void*;
using MenuHandle = void*;
using DeviceHandle = void*;

// Values of the Win32 API that the frame's users deal in.
inline constexpr unsigned kWmPaint = 0x000F;
inline constexpr unsigned kWmIconEraseBkgnd = 0x0027;
inline constexpr unsigned kWmQueryDragIcon = 0x0037;
inline constexpr unsigned kWmCommand = 0x0111;
inline constexpr unsigned kWmSysCommand = 0x0112;
inline constexpr int kIdOkResult = 1;
inline constexpr int kIdCancelResult = 2;
inline constexpr unsigned kIdHelp = 0xE146;
inline constexpr unsigned kMfString = 0x0000;
inline constexpr unsigned kMfSeparator = 0x0800;
inline constexpr int kSmCxIcon = 11;
inline constexpr int kSmCyIcon = 12;
inline constexpr unsigned kIccWin95Classes = 0x00FF;
inline constexpr unsigned kRestartManagerSupportRestart = 0x0001;

struct MessageMap;

// Base of everything that has a message map.
class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  virtual const MessageMap* GetMessageMap() const;

  // Looks the message up in this object's map, then in its bases' maps, and
  // runs the first matching handler. False when no row matches or the
  // handler left the message to the default handling (Default()).
  // `result` receives what a handle-returning handler gave.
  bool Dispatch(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t& result);

  static const MessageMap messageMap;

 protected:
  // Called by a handler: the message goes on to the default handling.
  void Default() { defaultRequested_ = true; }

 private:
  bool defaultRequested_ = false;
};


// One row of a message map: a message (for kWmCommand also the command id)
// and its handler, in one of the handler forms.
struct MessageMapEntry {
  using VoidHandler = void (CommandTarget::*)();
  using CommandHandler = void (CommandTarget::*)(unsigned id, std::intptr_t lParam);
  using HandleHandler = void* (CommandTarget::*)();

  unsigned message = 0;
  unsigned commandId = 0;
  VoidHandler onVoid = nullptr;
  CommandHandler onCommand = nullptr;
  HandleHandler onHandle = nullptr;
};

// A class's message map: its own rows and its base class's map.
struct MessageMap {
  const MessageMap* base;
  const MessageMapEntry* entries;
  std::size_t count;
};

// Rows for the three handler forms: void OnX(), void OnX(unsigned id, lParam)
// and a handle-returning OnX(). For kWmCommand the row matches one command id.
template <class T>
inline MessageMapEntry MapMessage(unsigned message, void (T::*handler)()) {
  MessageMapEntry entry;
  entry.message = message;
  entry.onVoid = static_cast<MessageMapEntry::VoidHandler>(handler);
  return entry;
}
template <class T>
inline MessageMapEntry MapMessage(unsigned message, void (T::*handler)(unsigned, std::intptr_t)) {
  MessageMapEntry entry;
  entry.message = message;
  entry.onCommand = static_cast<MessageMapEntry::CommandHandler>(handler);
  return entry;
}
template <class T>
inline MessageMapEntry MapMessage(unsigned message, void* (T::*handler)()) {
  MessageMapEntry entry;
  entry.message = message;
  entry.onHandle = static_cast<MessageMapEntry::HandleHandler>(handler);
  return entry;
}
template <class T>
inline MessageMapEntry MapCommand(unsigned commandId, void (T::*handler)()) {
  MessageMapEntry entry = MapMessage(kWmCommand, handler);
  entry.commandId = commandId;
  return entry;
}

class FrameDialog;

// The application object. One exists at a time (normally a global); the
// program entry calls Run().
class FrameApp : public CommandTarget {
 public:
  FrameApp();
  ~FrameApp() override;
  FrameApp(const FrameApp&) = delete;
  FrameApp& operator=(const FrameApp&) = delete;

  static FrameApp* Current();

  // Fixes the application title and runs InitInstance. The program ends
  // afterwards (there is no message loop of the application's own); the
  // result is the process's exit code.
  int Run();

  // Registers with the system's restart manager when
  // m_dwRestartManagerSupportFlags asks for restart support.
  virtual bool InitInstance();

  // The program file's name without its extension.
  const std::u16string& AppTitle() const { return appTitle_; }
  IconHandle LoadAppIcon(int resourceId) const;
  void SetRegistryKey(const char16_t* company) { registryKey_ = company; }
  const std::u16string& RegistryKey() const { return registryKey_; }

  // The help command's handler. No help file ships with the program.
  void OnHelp() {}

  const MessageMap* GetMessageMap() const override;
  static const MessageMap messageMap;

  FrameDialog* m_pMainWnd = nullptr;
  unsigned m_dwRestartManagerSupportFlags = 0;

 private:
  std::u16string appTitle_;
  std::u16string registryKey_;
};

// What a dialog's DoDataExchange works with.
struct DataExchange {
  FrameDialog* dialog = nullptr;
  bool saveAndValidate = false;
};

struct ClientRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// A modal dialog made from a dialog template resource.
class FrameDialog : public CommandTarget {
 public:
  FrameDialog(int templateId, FrameDialog* parent);
  ~FrameDialog() override = default;
  FrameDialog(const FrameDialog&) = delete;
  FrameDialog& operator=(const FrameDialog&) = delete;

  // Runs the dialog until EndDialog; its result, or -1 when the dialog
  // cannot be made.
  virtual std::intptr_t DoModal();
  // Base initialisation: DoDataExchange loading the controls. Returns true
  // (the system sets the focus).
  virtual bool OnInitDialog();
  virtual void DoDataExchange(DataExchange* dx) { (void)dx; }

  void EndDialog(int result);
  MenuHandle GetSystemMenu(bool revert) const;
  bool AppendMenuItem(MenuHandle menu, unsigned flags, std::uintptr_t id, const std::string& text) const;
  void SetIcon(IconHandle icon, bool big);
  bool IsIconic() const;
  ClientRect GetClientRect() const;
  std::intptr_t SendToSelf(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

  // IDOK and IDCANCEL end the dialog with that result.
  void OnOK() { EndDialog(kIdOkResult); }
  void OnCancel() { EndDialog(kIdCancelResult); }

  const MessageMap* GetMessageMap() const override;
  static const MessageMap messageMap;

  // Commands that the dialog does not handle go on to the application.
  bool DispatchWithRouting(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t& result);

  int TemplateId() const { return templateId_; }
  // The window that owns the dialog while it runs: its parent, else the
  // application's main window (when that is another dialog).
  WindowHandle OwnerWindow() const;
  WindowHandle m_hWnd = nullptr;

 private:
  void EndWindow(int result);  // the OS part of EndDialog

  int templateId_;
  FrameDialog* parent_;
  int endResult_ = kIdCancelResult;
  bool ended_ = false;
};

// The paint context of a window (between BeginPaint and EndPaint).
class PaintContext {
 public:
  explicit PaintContext(FrameDialog& window);
  ~PaintContext();
  PaintContext(const PaintContext&) = delete;
  PaintContext& operator=(const PaintContext&) = delete;

  DeviceHandle GetSafeHdc() const { return device_; }
  void DrawIcon(int x, int y, IconHandle icon);

 private:
  FrameDialog& window_;
  DeviceHandle device_ = nullptr;
  void* state_ = nullptr;
};

// Loads a string resource as ANSI text; false when it is missing.
bool LoadResourceString(unsigned id, std::string& text);
int SystemMetric(int index);
bool InitCommonControls(unsigned classes);
// A diagnostic trace line in category "AppMsg", level 0.
void TraceAppMsg(const std::u16string& text);
// A diagnostic assertion failure (internal error), with file and line.
void ReportAssertion(const char* file, int line);

// Full path of the running program file as UTF-16 text.
std::u16string ProgramFileText();

// Frame services the installer's dialog does not use but the application
// object sets up: hosting of ActiveX controls, shell controls and the
// look of the frame's own controls. This frame has none of these, so they
// only keep the order of the start-up steps.
void EnableControlContainer();
class ShellManager {};
void UseNativeVisualManager();

}  // namespace ostrel::kestrune
