/*
 * Runs the service program as a child process, passing a job's settings file through its
 * environment, and blocks until it ends. ServiceProgramPath finds the program beside the running
 * executable through /proc/self/exe and falls back to the bare name "ostrel". posix_spawn uses
 * that path as given and does not search PATH.
 */
#include "printer/conversion.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace ostrel::printer {

std::string ServiceProgramPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "ostrel";
  return (self.parent_path() / "ostrel").string();
}

bool RunService(const std::string& program, const std::string& basePath, int pageCount,
                const std::string& settingsFile, std::string& error) {
  std::vector<std::string> environment;
  // Leaves out any OSTREL_SETTINGS already set, so the child sees only the one added next.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "OSTREL_SETTINGS=", 16) != 0) environment.emplace_back(*e);
  }
  environment.push_back("OSTREL_SETTINGS=" + settingsFile);
  std::vector<char*> envp;
  // envp points into the strings of environment, which must stay alive until posix_spawn returns.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Copies are made because argv needs non-const char pointers.
  std::string programArg = program;
  std::string baseArg = basePath;
  std::string countArg = std::to_string(pageCount);
  char* argv[] = {programArg.data(), baseArg.data(), countArg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard input and output are redirected; descriptor 2 stays with the server's standard
  // error.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The server's sockets and files stay with the server.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // The child starts with no blocked signals, whatever mask the calling thread has.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int started = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) {
    // posix_spawn returns its error number instead of setting errno.
    error = "cannot start " + program + ": " + std::strerror(started);
    return false;
  }
  int status = 0;
  // A wait interrupted by a signal is retried; any other failure gives up.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = std::string("cannot wait for the conversion: ") + std::strerror(errno);
      return false;
    }
  }
  if (WIFSIGNALED(status)) {
    error = "the conversion ended with signal " + std::to_string(WTERMSIG(status)) + " (" +
            strsignal(WTERMSIG(status)) + ")";
    return false;
  }
  return true;
}

}  // namespace ostrel::printer
