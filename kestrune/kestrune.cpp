#include "kestrune/kestrune.h"

#include <iterator>
#include <memory>

#include "kestrune/kestrunedlg.h"

namespace ostrel::kestrune {

namespace {

const MessageMapEntry appEntries[] = {
    MapCommand(kIdHelp, &CKestruneApp::OnHelp),
};

// The company key under which a profile would be kept; the installer
// keeps no profile settings.
constexpr const char16_t* kRegistryKey = u"应用程序向导生成的本地应用程序";

}  // namespace

const MessageMap CKestruneApp::messageMap = {&FrameApp::messageMap, appEntries, std::size(appEntries)};

const MessageMap* CKestruneApp::GetMessageMap() const { return &messageMap; }

CKestruneApp::CKestruneApp() { m_dwRestartManagerSupportFlags = kRestartManagerSupportRestart; }

bool CKestruneApp::InitInstance() {
  InitCommonControls(kIccWin95Classes);
  FrameApp::InitInstance();
  EnableControlContainer();
  auto shellManager = std::make_unique<ShellManager>();
  UseNativeVisualManager();
  SetRegistryKey(kRegistryKey);

  CKestruneDlg dlg;
  dlg.UseSystem(m_pInstallerSystem);
  m_pMainWnd = &dlg;
  const std::intptr_t response = dlg.DoModal();
  if (response == kIdOkResult || response == kIdCancelResult) {
    // Nothing to do: the installation has run inside the dialog.
  } else if (response == -1) {
    TraceAppMsg(u"警告: 对话框创建失败，应用程序将意外终止。\n");
    TraceAppMsg(u"警告: 如果您在对话框上使用 MFC 控件，则无法 #define _AFX_NO_MFC_CONTROLS_IN_DIALOGS。\n");
  }
  m_pMainWnd = nullptr;
  shellManager.reset();
  return false;
}

}  // namespace ostrel::kestrune
