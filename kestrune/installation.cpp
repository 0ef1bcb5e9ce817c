/*
 * Carries out the installation against an InstallerSystem. It cuts the launch folder from the
 * program file, starts the driver installer unless one already runs, and waits for it. Then it
 * starts the printer installer and waits for it too, creates the missing target folders and copies
 * the CopyTable files. Waiting means polling the process list through IsProcessRunning, so an
 * unreadable list ends each wait at its first look. The dialog ends last, after every copy has
 * been tried.
 */
#include "kestrune/installation.h"

namespace ostrel::kestrune {

std::string LaunchDirectoryOf(const std::string& programFile, InstallerSystem& system) {
  std::string::size_type end = 0;  // one past the last real backslash
  std::string::size_type i = 0;
  while (i < programFile.size()) {
    const auto byte = static_cast<unsigned char>(programFile[i]);
    // A lead byte with a byte after it consumes both, so a trail byte 0x5C never moves end; a lead
    // byte in the last position falls through and is handled as a single byte. Example:
    // "D:\Setup\" then D5 5C then "K.exe" leaves end at 9, giving "D:\Setup\".
    if (system.IsLeadByte(byte) && i + 1 < programFile.size()) {
      i += 2;
      continue;
    }
    // end stays 0 when no backslash is found, so substr returns an empty string for a bare file
    // name or an empty path.
    if (byte == '\\') end = i + 1;
    ++i;
  }
  return programFile.substr(0, end);
}

std::string GetLaunchDirectory(InstallerSystem& system) {
  return LaunchDirectoryOf(system.ProgramFile(), system);
}

bool IsProcessRunning(InstallerSystem& system, const std::string& name) {
  std::vector<std::string> names;
  if (!system.ListProcesses(names)) return false;
  for (const auto& running : names) {
    if (running == name) return true;
  }
  return false;
}

void WaitForProcessExit(InstallerSystem& system, const std::string& name) {
  while (IsProcessRunning(system, name)) system.Pause(kPollMilliseconds);
}

const std::vector<CopyRow>& CopyTable() {
  static const std::vector<CopyRow> table = {
      {"Driver\\Brolt.exe", "Brolt.exe"},
      {"Driver\\libusb0.dll", "libusb0.dll"},
      {"Driver\\corvally.ini", "corvally.ini"},
      {"Driver\\CorVally.csv", "CorVally.csv"},
      {"Driver\\Dusk_Quorrel.csv", "Dusk_Quorrel.csv"},
      {"Driver\\Dawn_Quorrel.csv", "Dawn_Quorrel.csv"},
  };
  return table;
}

const std::u16string& RestartMessage() {
  // "Please restart the computer and install the driver again!"
  static const std::u16string text = u"请重启电脑后重新安装驱动!";
  return text;
}

namespace {

void CreateFolderWhenMissing(InstallerSystem& system, const std::string& path) {
  if (!system.FolderExists(path)) system.CreateFolder(path);
}

}  // namespace

void RunInstallation(InstallerSystem& system) {
  const std::string launchDirectory = GetLaunchDirectory(system);

  std::string process = kDriverInstaller;
  if (IsProcessRunning(system, process)) {
    // A second driver installer must not run beside the first; the user
    // is told to start over after a restart, and the running one is
    // waited for below.
    system.ShowWarning(RestartMessage());
  } else {
    system.StartProgram(launchDirectory + kDriverInstallerPath);
  }
  // Runs in both branches, so the printer installer never starts while a driver installer process
  // is still listed; a failed start ends this wait at the first look.
  WaitForProcessExit(system, process);

  system.StartProgram(launchDirectory + kPrinterInstallerPath);
  process = kPrinterInstaller;
  WaitForProcessExit(system, process);

  const std::string applicationFolder = kApplicationFolder;
  CreateFolderWhenMissing(system, applicationFolder);
  // Each row is tried in turn whatever happened to earlier ones, since CopyFileReplacing reports
  // no failure.
  for (const auto& row : CopyTable()) {
    system.CopyFileReplacing(launchDirectory + row.source, applicationFolder + row.target);
  }

  CreateFolderWhenMissing(system, kPrinterFolder);

  system.EndDialog(kIdOk);
}

}  // namespace ostrel::kestrune
