// The OS-independent part of the frame: message maps and the application
// object's registration.
#include "kestrune/frame.h"

#include <iterator>

#include "kestrune/frame_rules.h"

namespace ostrel::kestrune {

// The root map has no rows and no base, so Dispatch's walk up the base chain ends here.
const MessageMap CommandTarget::messageMap = {nullptr, nullptr, 0};

const MessageMap* CommandTarget::GetMessageMap() const { return &messageMap; }

bool CommandTarget::Dispatch(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t& result) {
  // For WM_COMMAND only the low word of wParam (the command id) is matched. onCommand handlers
  // still receive the whole wParam.
  const unsigned commandId = static_cast<unsigned>(wParam & 0xFFFFu);
  // Derived maps are searched before their bases, so a derived row shadows a base row for the same
  // message; within one map the first match wins.
  for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
    for (std::size_t i = 0; i < map->count; ++i) {
      const MessageMapEntry& entry = map->entries[i];
      if (entry.message != message) continue;
      if (message == kWmCommand && entry.commandId != commandId) continue;
      // A handler may run a modal loop that dispatches other messages to
      // this object; each dispatch keeps its own default request.
      const bool outer = defaultRequested_;
      // A handler that calls Default() sets this flag, and Dispatch then returns false so the
      // caller uses default handling. A row with no handler at all counts as handled.
      defaultRequested_ = false;
      if (entry.onVoid != nullptr) {
        (this->*entry.onVoid)();
      } else if (entry.onCommand != nullptr) {
        (this->*entry.onCommand)(static_cast<unsigned>(wParam), lParam);
      } else if (entry.onHandle != nullptr) {
        // Only the handle form writes result; the other forms leave it as the caller set it.
        result = reinterpret_cast<std::intptr_t>((this->*entry.onHandle)());
      }
      const bool handled = !defaultRequested_;
      defaultRequested_ = outer;
      return handled;
    }
  }
  return false;
}

namespace {
// Set by each FrameApp constructor. A destructor clears it only while it still points to that
// object, so destroying an older app does not unregister a newer one.
FrameApp* currentApp = nullptr;
}  // namespace

const MessageMap FrameApp::messageMap = {&CommandTarget::messageMap, nullptr, 0};

const MessageMap* FrameApp::GetMessageMap() const { return &messageMap; }

FrameApp::FrameApp() { currentApp = this; }

FrameApp::~FrameApp() {
  if (currentApp == this) currentApp = nullptr;
}

FrameApp* FrameApp::Current() { return currentApp; }

int FrameApp::Run() {
  // The title is set before InitInstance runs, so InitInstance and anything it opens can read
  // AppTitle().
  appTitle_ = ApplicationTitle(ProgramFileText());
  InitInstance();
  return 0;
}

namespace {
// OK and Cancel end the dialog with their own id as the result. Being command rows, they match
// only WM_COMMAND with those ids.
const MessageMapEntry dialogEntries[] = {
    MapCommand(static_cast<unsigned>(kIdOkResult), &FrameDialog::OnOK),
    MapCommand(static_cast<unsigned>(kIdCancelResult), &FrameDialog::OnCancel),
};
}  // namespace

const MessageMap FrameDialog::messageMap = {&CommandTarget::messageMap, dialogEntries, std::size(dialogEntries)};

const MessageMap* FrameDialog::GetMessageMap() const { return &messageMap; }

// An explicit parent comes first. Otherwise the app's main dialog owns this one, except when this
// dialog is the main window, which would make it its own owner. Null means no owner.
WindowHandle FrameDialog::OwnerWindow() const {
  if (parent_ != nullptr) return parent_->m_hWnd;
  const FrameApp* app = FrameApp::Current();
  if (app != nullptr && app->m_pMainWnd != nullptr && app->m_pMainWnd != this) return app->m_pMainWnd->m_hWnd;
  return nullptr;
}

FrameDialog::FrameDialog(int templateId, FrameDialog* parent) : templateId_(templateId), parent_(parent) {}

// saveAndValidate false is the loading direction of the exchange.
bool FrameDialog::OnInitDialog() {
  DataExchange dx;
  dx.dialog = this;
  dx.saveAndValidate = false;
  DoDataExchange(&dx);
  return true;
}

bool FrameDialog::DispatchWithRouting(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                                      std::intptr_t& result) {
  if (Dispatch(message, wParam, lParam, result)) return true;
  // Only commands go on to the application. Other unhandled messages return false for default
  // processing.
  if (message == kWmCommand && FrameApp::Current() != nullptr) {
    return FrameApp::Current()->Dispatch(message, wParam, lParam, result);
  }
  return false;
}

void FrameDialog::EndDialog(int result) {
  // The result and the ended flag are stored before the OS part runs, so a DoModal with no window
  // (frame_posix.cpp) can still return the value given here.
  endResult_ = result;
  ended_ = true;
  EndWindow(result);
}

}  // namespace ostrel::kestrune
