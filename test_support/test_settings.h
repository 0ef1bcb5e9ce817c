// Settings for end-to-end tests: on Linux a registry export file named by
// OSTREL_SETTINGS, on Windows the registry key itself (32-bit view).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ostrel::testing {

class TestSettings {
 public:
  // folder: where the Linux settings file is written.
  explicit TestSettings(const std::filesystem::path& folder);
  ~TestSettings();  // removes the registry key on Windows

  TestSettings& Text(const std::string& name, const std::u16string& value);
  TestSettings& Dword(const std::string& name, std::uint32_t value);

  // Writes the settings (replacing any earlier ones) and returns the
  // environment the program needs to see them (OSTREL_SETTINGS on Linux).
  std::map<std::string, std::string> Apply();

 private:
  std::filesystem::path folder_;
  std::vector<std::pair<std::string, std::u16string>> texts_;
  std::vector<std::pair<std::string, std::uint32_t>> dwords_;
};

}  // namespace ostrel::testing
