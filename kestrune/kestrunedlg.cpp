/*
 * Implements the installer's main dialog and its About box on the frame's message maps. Each map
 * names FrameDialog's map as its parent, so any message not listed here falls through to the base
 * entries, such as OK and Cancel. The main dialog adds an About item to its system menu, sets its
 * icon and then runs the whole installation from OnInitDialog. Every installation call goes
 * through WithSystem: it uses the system given to UseSystem, or else builds the OS system for that
 * one call and destroys it when the call returns.
 */
#include "kestrune/kestrunedlg.h"

#include <iterator>
#include <memory>

#include "kestrune/frame_rules.h"
#include "kestrune/installation.h"
#include "kestrune/os_system.h"
#include "kestrune/resource.h"

namespace ostrel::kestrune {

// The About entry must be a system command id of the application's own.
static_assert((IDM_ABOUTBOX & 0xFFF0) == IDM_ABOUTBOX && IDM_ABOUTBOX < 0xF000);

namespace {

// The main dialog handles only these three messages; every other message goes on to FrameDialog's
// map through the parent link in messageMap.
const MessageMapEntry mainEntries[] = {
    MapMessage(kWmSysCommand, &CKestruneDlg::OnSysCommand),
    MapMessage(kWmPaint, &CKestruneDlg::OnPaint),
    MapMessage(kWmQueryDragIcon, &CKestruneDlg::OnQueryDragIcon),
};

}  // namespace

// The parent pointer chains lookup to the base dialog's entries, so removing it would lose OK,
// Cancel and help routing.
const MessageMap CKestruneDlg::messageMap = {&FrameDialog::messageMap, mainEntries, std::size(mainEntries)};

const MessageMap* CKestruneDlg::GetMessageMap() const { return &messageMap; }

CKestruneDlg::CKestruneDlg(FrameDialog* parent) : FrameDialog(IDD_KESTRUNE_DIALOG, parent) {
  // Without an application object the icon stays null; the Linux tests build dialogs that way
  // before any CKestruneApp exists.
  if (FrameApp::Current() != nullptr) m_hAppIcon = FrameApp::Current()->LoadAppIcon(IDR_MAINFRAME);
}

void CKestruneDlg::DoDataExchange(DataExchange* dx) { FrameDialog::DoDataExchange(dx); }

bool CKestruneDlg::OnInitDialog() {
  FrameDialog::OnInitDialog();

  if (MenuHandle sysMenu = GetSystemMenu(false); sysMenu != nullptr) {
    std::string strAboutMenu;
    // A string that fails to load is reported, and the menu is then left unchanged because the
    // separator and item are added only for a non-empty text.
    if (!LoadResourceString(IDS_ABOUTBOX, strAboutMenu)) ReportAssertion(__FILE__, __LINE__);
    if (!strAboutMenu.empty()) {
      AppendMenuItem(sysMenu, kMfSeparator, 0, std::string());
      AppendMenuItem(sysMenu, kMfString, IDM_ABOUTBOX, strAboutMenu);
    }
  }

  SetIcon(m_hAppIcon, true);
  SetIcon(m_hAppIcon, false);

  RunInstallation();
  return true;
}

void CKestruneDlg::OnSysCommand(unsigned id, std::intptr_t lParam) {
  (void)lParam;
  // Any other system command, such as move or close, goes to Default so that the window keeps its
  // standard behaviour.
  if (IsAboutCommand(id)) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else {
    Default();
  }
}

void CKestruneDlg::OnPaint() {
  // The icon is drawn by hand only while the window is minimised.
  if (!IsIconic()) {
    Default();
    return;
  }
  PaintContext dc(*this);
  SendToSelf(kWmIconEraseBkgnd, reinterpret_cast<std::uintptr_t>(dc.GetSafeHdc()), 0);
  const int cxIcon = SystemMetric(kSmCxIcon);
  const int cyIcon = SystemMetric(kSmCyIcon);
  const ClientRect rect = GetClientRect();
  dc.DrawIcon(CentredIconOffset(rect.Width(), cxIcon), CentredIconOffset(rect.Height(), cyIcon), m_hAppIcon);
}

void* CKestruneDlg::OnQueryDragIcon() { return m_hAppIcon; }

// When no system was injected, a fresh OS system lives only for this one call, and the lambda's
// result is returned through it.
template <class F>
auto CKestruneDlg::WithSystem(F&& f) {
  if (system_ != nullptr) return f(*system_);
  const auto system = MakeOsInstallerSystem(*this);
  return f(*system);
}

std::string CKestruneDlg::GetLaunchDirectory() {
  return WithSystem([](InstallerSystem& system) { return kestrune::GetLaunchDirectory(system); });
}

bool CKestruneDlg::IsProcessRunning(const char* name) {
  return WithSystem([name](InstallerSystem& system) { return kestrune::IsProcessRunning(system, name); });
}

void CKestruneDlg::RunInstallation() {
  WithSystem([](InstallerSystem& system) { kestrune::RunInstallation(system); });
}

// The About box has no handlers of its own.
const MessageMap CAboutDlg::messageMap = {&FrameDialog::messageMap, nullptr, 0};

const MessageMap* CAboutDlg::GetMessageMap() const { return &messageMap; }

CAboutDlg::CAboutDlg() : FrameDialog(IDD_ABOUTBOX, nullptr) {}

void CAboutDlg::DoDataExchange(DataExchange* dx) { FrameDialog::DoDataExchange(dx); }

}  // namespace ostrel::kestrune
