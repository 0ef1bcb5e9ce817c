// The installation's system on the running OS: the real Win32 calls on
// Windows, the Linux stand-in elsewhere.
#pragma once

#include <memory>

#include "kestrune/frame.h"
#include "kestrune/installation.h"

namespace ostrel::kestrune {

// Programs and message boxes are owned by the dialog's window; EndDialog
// ends that dialog. The message box's caption is the application title.
std::unique_ptr<InstallerSystem> MakeOsInstallerSystem(FrameDialog& dialog);

}  // namespace ostrel::kestrune
