// The operating system's shell: starting a program or opening documents.
#pragma once

#include <memory>

namespace ostrel {

class Shell {
 public:
  virtual ~Shell() = default;
};

// ShellExecuteW on Windows; on Linux the program is started directly and
// documents are opened with the desktop's opener.
std::unique_ptr<Shell> MakeSystemShell();

}  // namespace ostrel
