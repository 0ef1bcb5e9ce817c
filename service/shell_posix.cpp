#include "service/shell.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/command_line_split.h"
#include "service/text.h"

extern char** environ;

namespace ostrel {

namespace {

// Starts argv[0] (looked up in PATH when it holds no slash) with argv and
// does not wait for it: a short-lived intermediate child starts the program
// and ends at once, so the program is adopted by init and no zombie is left.
// The program gets default signal handling and an empty signal mask. True
// when the program was started.
bool StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    posix_spawnattr_destroy(&attributes);
    return false;
  }
  if (intermediate == 0) {
    pid_t program = 0;
    const int result = posix_spawnp(&program, pointers[0], nullptr, &attributes, pointers.data(), environ);
    ::_exit(result == 0 ? 0 : 1);
  }
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class PosixShell final : public Shell {
 public:
  bool StartProgram(const std::u16string& program, const std::u16string& parameters) override {
    // The program text is a quoted path; it must name exactly one program.
    const std::vector<std::u16string> programParts = SplitCommandLine(program);
    if (programParts.size() != 1 || programParts[0].empty()) return false;
    std::vector<std::string> argv{ToUtf8(programParts[0])};
    for (const std::u16string& arg : SplitCommandLine(parameters)) argv.push_back(ToUtf8(arg));
    return StartDetached(argv);
  }

  bool OpenDocuments(const std::u16string& documents) override {
    const char* openWith = std::getenv("OSTREL_OPEN_WITH");
    const std::string opener = openWith && *openWith ? openWith : "xdg-open";
    bool ok = true;
    for (const std::u16string& document : SplitCommandLine(documents)) {
      if (document.empty()) continue;  // a page that wrote no file
      std::string path = ToUtf8(document);
      // A name that begins with a dash must not read as an option.
      if (path[0] == '-') path.insert(0, "./");
      if (!StartDetached({opener, path})) ok = false;
    }
    return ok;
  }
};

}  // namespace

std::unique_ptr<Shell> MakeSystemShell() { return std::make_unique<PosixShell>(); }

}  // namespace ostrel
