// An InstallerSystem for tests: a small simulated machine that records
// every call as one line of text.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestrune/installation.h"

namespace ostrel::kestrune::testing {

class FakeSystem : public InstallerSystem {
 public:
  // The simulated machine.
  std::string programFile = "D:\\Setup\\Kestrune.exe";
  bool codePage936 = true;           // lead bytes 0x81-0xFE
  bool snapshotFails = false;
  // Running processes: name -> how many more process lists still show it.
  std::multimap<std::string, int> running;
  // Programs that StartProgram can start: path -> process name and the
  // number of process lists that show it once started.
  std::map<std::string, std::pair<std::string, int>> programs;
  std::set<std::string> folders;
  std::set<std::string> files;       // full paths

  std::vector<std::string> calls;
  // What EndDialog does besides being recorded (a test may end a dialog).
  std::function<void(int)> onEndDialog;

  // Makes the usual launch folder: both installers (each visible in
  // `lifetime` process lists) and the six files.
  void InstallUsualFolder(const std::string& launchDirectory, int lifetime) {
    programs[launchDirectory + "Driver\\zadig.exe"] = {"zadig.exe", lifetime};
    programs[launchDirectory + "Driver\\BroltPrinter.exe"] = {"BroltPrinter.exe", lifetime};
    for (const auto& row : CopyTable()) files.insert(launchDirectory + row.source);
  }

  std::string ProgramFile() override {
    calls.push_back("ProgramFile");
    return programFile;
  }
  bool IsLeadByte(unsigned char byte) override { return codePage936 && byte >= 0x81 && byte <= 0xFE; }
  bool ListProcesses(std::vector<std::string>& names) override {
    calls.push_back("ListProcesses");
    if (snapshotFails) return false;
    names.clear();
    for (auto it = running.begin(); it != running.end();) {
      if (it->second <= 0) {
        it = running.erase(it);
        continue;
      }
      names.push_back(it->first);
      --it->second;
      ++it;
    }
    return true;
  }
  void StartProgram(const std::string& path) override {
    calls.push_back("Start " + path);
    auto it = programs.find(path);
    if (it != programs.end()) running.emplace(it->second.first, it->second.second);
  }
  void Pause(unsigned milliseconds) override { calls.push_back("Pause " + std::to_string(milliseconds)); }
  bool FolderExists(const std::string& path) override {
    calls.push_back("FolderExists " + path);
    return folders.count(path) != 0;
  }
  void CreateFolder(const std::string& path) override {
    calls.push_back("CreateFolder " + path);
    folders.insert(path);
  }
  void CopyFileReplacing(const std::string& source, const std::string& target) override {
    calls.push_back("Copy " + source + " -> " + target);
    if (files.count(source) == 0) return;
    const auto slash = target.rfind('\\');
    if (slash == std::string::npos || folders.count(target.substr(0, slash + 1)) == 0) return;
    files.insert(target);
  }
  void ShowWarning(const std::u16string& text) override {
    calls.push_back(text == RestartMessage() ? "Warning restart" : "Warning other");
  }
  void EndDialog(int result) override {
    calls.push_back("EndDialog " + std::to_string(result));
    if (onEndDialog) onEndDialog(result);
  }
};

}  // namespace ostrel::kestrune::testing
