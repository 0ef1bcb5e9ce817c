// The installer's main dialog, in whose initialisation the installation
// runs, and its About box.
#pragma once

#include <string>

#include "kestrune/frame.h"

namespace ostrel::kestrune {

class InstallerSystem;

class CKestruneDlg : public FrameDialog {
 public:
  explicit CKestruneDlg(FrameDialog* parent = nullptr);

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange* dx) override;

  void OnSysCommand(unsigned id, std::intptr_t lParam);
  void OnPaint();
  void* OnQueryDragIcon();

  // The installation sequence's operations.
  std::string GetLaunchDirectory();
  bool IsProcessRunning(const char* name);
  void RunInstallation();

  // The system the installation runs against; null for the real one.
  void UseSystem(InstallerSystem* system) { system_ = system; }

  const MessageMap* GetMessageMap() const override;
  static const MessageMap messageMap;

  IconHandle m_hAppIcon = nullptr;

 private:
  template <class F>
  auto WithSystem(F&& f);

  InstallerSystem* system_ = nullptr;
};

class CAboutDlg : public FrameDialog {
 public:
  CAboutDlg();

  void DoDataExchange(DataExchange* dx) override;

  const MessageMap* GetMessageMap() const override;
  static const MessageMap messageMap;
};

}  // namespace ostrel::kestrune
