// Starting the built programs from end-to-end tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace ostrel::testing {

// The folder of the built programs (OSTREL_BIN_DIR, set by CTest).
std::filesystem::path BinDir();
// The built program of that name in BinDir() (".exe" added on Windows).
std::filesystem::path BuiltProgram(const std::string& name);

struct ProgramResult {
  int exitCode = -1;
  bool timedOut = false;
};

// Runs program with the arguments text exactly as given (on Windows the
// command line is "<program>" followed by a blank and argumentsText; on Linux
// argumentsText is split at blanks outside double quotes, quotes removed).
// Extra environment variables are added to the test's own. Waits for the end.
ProgramResult RunProgram(const std::filesystem::path& program, const std::u16string& argumentsText,
                         const std::map<std::string, std::string>& environment = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(120));

// A program started in the background; ended (killed) when destroyed.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::filesystem::path& program, const std::u16string& argumentsText,
                    const std::map<std::string, std::string>& environment = {});
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Standard output and standard error as captured so far (read from files).
  std::string Output() const;
  std::string Errors() const;
  // Waits until it ends or the limit passes; the exit code or nullopt-like -1.
  ProgramResult Wait(std::chrono::milliseconds limit);
  void Kill();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace ostrel::testing
