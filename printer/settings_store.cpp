/*
 * Keeps each printer's settings in memory and in a line-based text file. Load parses the whole
 * file without holding the lock and then swaps the result in. Get lays the stored values over the
 * defaults, Set merges accepted changes in, and Forget drops a printer. Save copies a snapshot
 * under the lock, then writes it to a temporary file and renames that file over the real one. The
 * mutex guards only the map, so file work never blocks other callers.
 */
#include "printer/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel::printer {

// The file: a line "printer <id>" starts a printer's values, each value a
// line "<name>=<value>". Values hold no line breaks (CheckSetting).

SettingsStore::SettingsStore(std::string path, std::string defaultFolder)
    : path_(std::move(path)), defaultFolder_(std::move(defaultFolder)) {}

bool SettingsStore::Load(std::string& error) {
  std::ifstream in(path_);
  if (!in) {
    // A missing file counts as success and leaves the in-memory map as it was; it is not cleared.
    if (errno == ENOENT) return true;
    error = "cannot read " + path_ + ": " + std::strerror(errno);
    return false;
  }
  std::map<int, SettingValues> printers;
  SettingValues* current = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("printer ", 0) == 0) {
      // Everything after "printer " goes through atoi, so an unreadable id becomes 0. A repeated
      // header for the same id adds to that printer's existing values.
      current = &printers[std::atoi(line.c_str() + 8)];
      continue;
    }
    const std::size_t equals = line.find('=');
    // Lines before the first header, and lines with no '=', are skipped.
    if (current == nullptr || equals == std::string::npos) continue;
    // The line is split at the first '=' only, so a value may itself hold '='. For example
    // "WM_FORM_NAME=a=b" gives the value "a=b".
    std::string name = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    // A value that no longer passes the checks is left at its default.
    if (!CheckSetting(name, value)) (*current)[name] = value;
  }
  // The lock is taken only for the swap, so parsing never holds it.
  std::lock_guard<std::mutex> lock(mutex_);
  printers_ = std::move(printers);
  return true;
}

bool SettingsStore::Save(std::string& error) const {
  std::ostringstream out;
  {
    // The text is built under the lock and written after it is released.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, values] : printers_) {
      out << "printer " << id << "\n";
      for (const auto& [name, value] : values) out << name << "=" << value << "\n";
    }
  }
  const std::string text = out.str();
  // The state folder may not exist yet when the first change comes before
  // the server's first save.
  std::error_code ignored;
  // Any error here is ignored, because open below reports a folder that is still missing.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
  const std::string temporary = path_ + ".new";
  // O_TRUNC clears a temporary file left by an earlier failed save, and 0600 keeps the file
  // private to its owner.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  // write may write only part of the text, so the loop resumes at done. EINTR retries the call,
  // and a zero or failing write stops the loop.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  // close is called before ok is tested, so the descriptor is closed even after a failed write or
  // fsync.
  ok = close(fd) == 0 && ok;
  // The real file is replaced only after its new contents are synced. On any failure the temporary
  // file is removed and the old file stays as it was.
  if (!ok || rename(temporary.c_str(), path_.c_str()) != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

SettingValues SettingsStore::Get(int printerId) const {
  // Defaults are built before the lock is taken. A printer with nothing stored gets the defaults
  // alone.
  SettingValues values = DefaultSettings(defaultFolder_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = printers_.find(printerId); it != printers_.end()) {
    for (const auto& [name, value] : it->second) values[name] = value;
  }
  return values;
}

void SettingsStore::Set(int printerId, const SettingValues& changes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates the printer's entry on its first change. Names not in changes keep their
  // earlier values.
  SettingValues& values = printers_[printerId];
  for (const auto& [name, value] : changes) values[name] = value;
}

void SettingsStore::Forget(int printerId) {
  std::lock_guard<std::mutex> lock(mutex_);
  printers_.erase(printerId);
}

}  // namespace ostrel::printer
