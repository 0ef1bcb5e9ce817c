// The installation sequence: runs the USB driver installer and the printer
// installer one after the other, waits for each, and deploys the printer
// application's files to drive D:. Portable; everything it asks of the
// operating system goes through InstallerSystem.
#pragma once

#include <string>
#include <vector>

namespace ostrel::kestrune {

// Dialog result that ends the main dialog.
inline constexpr int kIdOk = 1;
// Pause between two looks at the process list while waiting.
inline constexpr unsigned kPollMilliseconds = 500;

// What the sequence needs from the operating system. All paths and names
// are 8-bit strings in the system's ANSI code page, in Windows form
// (backslashes, drive letters).
class InstallerSystem {
 public:
  virtual ~InstallerSystem() = default;

  // Full path of the running program file; empty when it cannot be had.
  virtual std::string ProgramFile() = 0;
  // True when the byte starts a double-byte character of the ANSI code page.
  virtual bool IsLeadByte(unsigned char byte) = 0;
  // The executable file names (without folder) of all running processes.
  // False when the process list cannot be read.
  virtual bool ListProcesses(std::vector<std::string>& names) = 0;
  // Starts a program with the verb "open" and returns without waiting.
  virtual void StartProgram(const std::string& path) = 0;
  virtual void Pause(unsigned milliseconds) = 0;
  // True when the folder (path ending with a backslash) exists.
  virtual bool FolderExists(const std::string& path) = 0;
  // Creates the last folder of the path; failures go unnoticed.
  virtual void CreateFolder(const std::string& path) = 0;
  // Copies a file, replacing an existing target; failures go unnoticed.
  virtual void CopyFileReplacing(const std::string& source, const std::string& target) = 0;
  // A modal warning box with an OK button and the application title as
  // caption; returns when the user has closed it.
  virtual void ShowWarning(const std::u16string& text) = 0;
  // Ends the main dialog with the result.
  virtual void EndDialog(int result) = 0;
};

// The folder of the program file, up to and including its last backslash;
// empty when the path holds no backslash. Double-byte characters are
// stepped over whole, so a trail byte 0x5C is not taken for a backslash.
std::string LaunchDirectoryOf(const std::string& programFile, InstallerSystem& system);
std::string GetLaunchDirectory(InstallerSystem& system);

// True when a process whose executable file name equals name exactly
// (byte for byte, case-sensitive) runs. An unreadable process list counts
// as no such process.
bool IsProcessRunning(InstallerSystem& system, const std::string& name);

// Returns once no process of that name runs: looks at once, then after
// every pause of kPollMilliseconds, without a limit.
void WaitForProcessExit(InstallerSystem& system, const std::string& name);

// The whole installation; its last step ends the dialog with kIdOk.
void RunInstallation(InstallerSystem& system);

// Fixed names and folders of the installation.
inline constexpr const char* kDriverInstaller = "zadig.exe";
inline constexpr const char* kPrinterInstaller = "BroltPrinter.exe";
inline constexpr const char* kDriverInstallerPath = "Driver\\zadig.exe";
inline constexpr const char* kPrinterInstallerPath = "Driver\\BroltPrinter.exe";
inline constexpr const char* kApplicationFolder = "d:\\Brolt\\";
inline constexpr const char* kPrinterFolder = "d:\\BroltPrinter\\";

struct CopyRow {
  const char* source;  // relative to the launch directory
  const char* target;  // name inside kApplicationFolder
};
const std::vector<CopyRow>& CopyTable();

// Shown when the USB driver installer runs already.
const std::u16string& RestartMessage();

}  // namespace ostrel::kestrune
