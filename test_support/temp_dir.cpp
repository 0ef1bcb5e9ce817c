/*
 * Each TempDir makes a uniquely named folder under the system temp directory and removes it with
 * everything inside on destruction, after giving back owner permissions so that nothing blocks the
 * removal. The remaining functions list, read and write whole files for tests.
 */
#include "test_support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ostrel::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // The name joins a steady-clock stamp, a process-wide counter and the attempt number;
  // create_directory returns false for an existing name, so up to 100 names are tried before
  // throwing.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "ostrel-test-" << stamp << "-" << counter++ << "-" << attempt;
    fs::path candidate = fs::temp_directory_path() / name.str();
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // Every call takes this error code, so the destructor never throws and ignores failures.
  std::error_code ignored;
  // Give back write permission that a test may have taken away. Not through
  // links: a link's target may be anywhere, and is not ours to change.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  // Permissions are added when an entry is visited, before increment opens it, so a folder made
  // unreadable can still be listed.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (it->is_symlink(ignored)) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // remove_all removes links themselves, not what they point at.
  fs::remove_all(path_, ignored);
}

std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  // Without an error code this throws when the folder is missing.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened gives an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::u16string PathText(const fs::path& path) { return path.u16string(); }

}  // namespace ostrel::testing
