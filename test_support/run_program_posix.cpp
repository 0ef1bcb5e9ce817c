// Starting the built programs on Linux: posix_spawn, output into temporary
// files, the child in a process group of its own so that ending it ends
// whatever it started too.
#include "test_support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"
#include "text/text.h"

extern char** environ;

namespace ostrel::testing {

namespace fs = std::filesystem;

fs::path BinDir() {
  if (const char* dir = std::getenv("OSTREL_BIN_DIR"); dir != nullptr && *dir != '\0') return dir;
  // Run by hand: the folder of the test program itself.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : self.parent_path();
}

fs::path BuiltProgram(const std::string& name) { return BinDir() / name; }

namespace {

// Blanks outside double quotes separate arguments; the quotes themselves go.
// A pair of quotes with nothing between them is an empty argument.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> arguments;
  std::string current;
  bool inQuotes = false;
  bool started = false;
  for (char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;
      started = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (started) arguments.push_back(current);
      current.clear();
      started = false;
    } else {
      current += c;
      started = true;
    }
  }
  if (started) arguments.push_back(current);
  return arguments;
}

fs::path OutputFile(const char* what) {
  std::string pattern = (fs::temp_directory_path() / (std::string("ostrel-") + what + "-XXXXXX")).string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("cannot create a file for the program's output: " + std::string(std::strerror(errno)));
  close(fd);
  return pattern;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

struct BackgroundProgram::Impl {
  pid_t pid = -1;
  bool ended = false;
  int exitCode = -1;
  fs::path output;
  fs::path errors;

  // Collects the child if it has ended; true once it has.
  bool Reap(bool block) {
    if (ended) return true;
    int status = 0;
    pid_t got;
    do {
      got = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == pid) {
      ended = true;
      exitCode = ExitCodeOf(status);
    } else if (got < 0) {
      ended = true;  // not our child any more; nothing left to wait for
    }
    return ended;
  }
};

BackgroundProgram::BackgroundProgram(const fs::path& program, const std::u16string& argumentsText,
                                     const std::map<std::string, std::string>& environment)
    : impl_(new Impl) {
  try {
    impl_->output = OutputFile("out");
    impl_->errors = OutputFile("err");

    std::vector<std::string> arguments = SplitArguments(ToUtf8(argumentsText));
    arguments.insert(arguments.begin(), program.string());
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The test's environment with the extra variables replacing or adding.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, impl_->output.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, impl_->errors.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const std::string path = program.string();
    const int error = posix_spawn(&impl_->pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(error));
  } catch (...) {
    std::error_code ignored;
    fs::remove(impl_->output, ignored);
    fs::remove(impl_->errors, ignored);
    delete impl_;
    throw;
  }
}

BackgroundProgram::~BackgroundProgram() {
  Kill();
  std::error_code ignored;
  fs::remove(impl_->output, ignored);
  fs::remove(impl_->errors, ignored);
  delete impl_;
}

std::string BackgroundProgram::Output() const { return ReadFileBytes(impl_->output); }
std::string BackgroundProgram::Errors() const { return ReadFileBytes(impl_->errors); }

ProgramResult BackgroundProgram::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!impl_->Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return {-1, true};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {impl_->exitCode, false};
}

void BackgroundProgram::Kill() {
  if (impl_->Reap(false)) return;
  kill(-impl_->pid, SIGKILL);  // its process group: it and what it started
  kill(impl_->pid, SIGKILL);
  impl_->Reap(true);
}

ProgramResult RunProgram(const fs::path& program, const std::u16string& argumentsText,
                         const std::map<std::string, std::string>& environment, std::chrono::milliseconds limit) {
  BackgroundProgram child(program, argumentsText, environment);
  ProgramResult result = child.Wait(limit);
  if (result.timedOut) child.Kill();
  // Pass the program's output on, so that a failing test shows it.
  std::cout << child.Output() << std::flush;
  std::cerr << child.Errors() << std::flush;
  return result;
}

}  // namespace ostrel::testing
