// The dialogs and the application object over the frame's Linux stand-in
// (a modal dialog runs its initialisation only; an About box ends at once).
#include "kestrune/kestrunedlg.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kestrune/kestrune.h"
#include "kestrune/testing/fake_system.h"

namespace ostrel::kestrune {
namespace {

// Sends one message through the dialog's full map chain and returns whether some entry handled it.
// A caller that wants the handler's reply passes result; otherwise the reply goes to a local
// variable.
bool Handles(FrameDialog& dialog, unsigned message, std::uintptr_t wParam, std::intptr_t* result = nullptr) {
  std::intptr_t ignored = 0;
  return dialog.DispatchWithRouting(message, wParam, 0, result != nullptr ? *result : ignored);
}

TEST(CKestruneDlg, AboutCommandsOpenTheAboutBoxOthersGoOnToTheDefault) {
  CKestruneDlg dlg;
  // Every id in 0x0010 to 0x001F counts as the About command, because the code looks at the id
  // with its low four bits ignored, as IDM_ABOUTBOX is 0x0010.
  for (unsigned id = 0x0010; id <= 0x001F; ++id) EXPECT_TRUE(Handles(dlg, kWmSysCommand, id)) << id;
  // SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_CLOSE, SC_KEYMENU and neighbours.
  for (unsigned id : {0x000Fu, 0x0020u, 0xF010u, 0xF000u, 0xF020u, 0xF060u, 0xF100u}) {
    EXPECT_FALSE(Handles(dlg, kWmSysCommand, id)) << id;
  }
}

TEST(CKestruneDlg, DragIconIsTheApplicationIconAndPaintingIsDefaultWhenNotMinimised) {
  CKestruneDlg dlg;
  int iconStandIn = 0;
  // Any non-null pointer serves as the icon handle here; the drag-icon reply must carry exactly
  // that pointer back.
  dlg.m_hAppIcon = &iconStandIn;
  std::intptr_t result = 0;
  EXPECT_TRUE(Handles(dlg, kWmQueryDragIcon, 0, &result));
  EXPECT_EQ(result, reinterpret_cast<std::intptr_t>(&iconStandIn));
  EXPECT_FALSE(Handles(dlg, kWmPaint, 0));
}

TEST(CKestruneDlg, HelpCommandReachesTheApplication) {
  CKestruneDlg dlg;
  // Help is routed on to the application object, so it stays unhandled until a CKestruneApp
  // exists.
  EXPECT_FALSE(Handles(dlg, kWmCommand, kIdHelp)) << "no application object yet";
  CKestruneApp app;
  EXPECT_TRUE(Handles(dlg, kWmCommand, kIdHelp));
  EXPECT_FALSE(Handles(dlg, kWmCommand, 0xE147));
}

TEST(CAboutDlg, OkAndCancelEndTheBoxThroughTheBaseMap) {
  CAboutDlg about;
  EXPECT_TRUE(Handles(about, kWmCommand, kIdOkResult));
  EXPECT_TRUE(Handles(about, kWmCommand, kIdCancelResult));
  // The About box's map has no entries of its own, so a system command gets no handler.
  EXPECT_FALSE(Handles(about, kWmSysCommand, 0x0010));
}

TEST(CKestruneDlg, InitialisationRunsTheInstallationWhichEndsTheDialogWithOk) {
  testing::FakeSystem system;
  CKestruneDlg dlg;
  dlg.UseSystem(&system);
  // The fake's EndDialog is forwarded to the dialog, so DoModal returns whatever result the
  // installation ends with.
  system.onEndDialog = [&dlg](int result) { dlg.EndDialog(result); };
  EXPECT_EQ(dlg.DoModal(), kIdOkResult);
  ASSERT_FALSE(system.calls.empty());
  EXPECT_EQ(system.calls.front(), "ProgramFile");
  EXPECT_EQ(system.calls.back(), "EndDialog 1");
}

// The dialog is run once from InitInstance, and the application then quits instead of keeping a
// main window.
TEST(CKestruneApp, InitInstanceRunsTheDialogOnceAndReturnsFalse) {
  testing::FakeSystem system;
  CKestruneApp app;
  app.m_pInstallerSystem = &system;
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(std::count(system.calls.begin(), system.calls.end(), "ProgramFile"), 1);
  EXPECT_EQ(std::count(system.calls.begin(), system.calls.end(), "EndDialog 1"), 1);
  EXPECT_EQ(app.m_pMainWnd, nullptr);
  EXPECT_EQ(app.RegistryKey(), u"应用程序向导生成的本地应用程序");
  EXPECT_EQ(app.m_dwRestartManagerSupportFlags, kRestartManagerSupportRestart);
}

}  // namespace
}  // namespace ostrel::kestrune
