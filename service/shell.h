// The operating system's shell: starting a program or opening documents.
// Neither waits for what it starts.
#pragma once

#include <memory>
#include <string>

namespace ostrel {

class Shell {
 public:
  virtual ~Shell() = default;

  // Starts the program named by program (a double-quoted path) with the
  // parameter text. True when the program was started.
  virtual bool StartProgram(const std::u16string& program, const std::u16string& parameters) = 0;

  // Asks for the documents to be opened with their usual application;
  // documents is the text of one or more double-quoted paths. True when the
  // shell accepted every one.
  virtual bool OpenDocuments(const std::u16string& documents) = 0;
};

// ShellExecuteW (operation "open", no owner, SW_SHOW) on Windows. On Linux a
// program is started directly with its parameter text split by the Windows
// command-line rules, and each document is given to the desktop's opener
// (xdg-open, or the program named by OSTREL_OPEN_WITH). Nothing runs
// through a command interpreter.
std::unique_ptr<Shell> MakeSystemShell();

}  // namespace ostrel
