// The installer's application object.
#pragma once

#include "kestrune/frame.h"

namespace ostrel::kestrune {

class InstallerSystem;

class CKestruneApp : public FrameApp {
 public:
  CKestruneApp();

  // Runs the main dialog once; always false, so the program ends afterwards.
  bool InitInstance() override;

  const MessageMap* GetMessageMap() const override;
  static const MessageMap messageMap;

  // The system the installation runs against; null for the real one.
  InstallerSystem* m_pInstallerSystem = nullptr;
};

// The program's one application object (app_instance.cpp).
extern CKestruneApp theApp;

}  // namespace ostrel::kestrune
