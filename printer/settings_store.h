// The settings of every printer of the application, kept beside PAPPL's state
// file and saved whenever they change or PAPPL saves its state. The format
// words also live in PAPPL's state as the printers' job defaults.
#pragma once

#include <mutex>
#include <string>
#include <map>

#include "printer/printer_settings.h"

namespace ostrel::printer {

class SettingsStore {
 public:
  // path: the file; defaultFolder: the output folder of a printer that has not
  // chosen one.
  SettingsStore(std::string path, std::string defaultFolder);

  // A missing file is an empty store. False with error set when the file
  // exists but cannot be read.
  bool Load(std::string& error);
  // Writes the whole store under a temporary name and renames it over the file.
  bool Save(std::string& error) const;

  // The printer's values, defaults where it has set nothing.
  SettingValues Get(int printerId) const;
  // Values already accepted by CheckSetting.
  void Set(int printerId, const SettingValues& changes);
  void Forget(int printerId);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string defaultFolder_;
  mutable std::mutex mutex_;
  std::map<int, SettingValues> printers_;
};

}  // namespace ostrel::printer
