// The installation's system on Linux: the process list from /proc,
// programs started without a shell and without waiting, drive d: mapped to
// the folder named by KESTRUNE_DRIVE_D, and the message box written to
// standard error.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/drive_mapping.h"
#include "kestrune/frame_rules.h"
#include "kestrune/os_system.h"
#include "text/text.h"

extern char** environ;

namespace ostrel::kestrune {

namespace {

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable file name of a process: the name of the file it runs, or,
// when that cannot be read (another user's process), the name in its
// first argument.
bool ProcessName(const std::string& pid, std::string& name) {
  const std::string folder = "/proc/" + pid;
  std::vector<char> buffer(4096);
  const ssize_t n = readlink((folder + "/exe").c_str(), buffer.data(), buffer.size());
  if (n > 0 && static_cast<std::size_t>(n) < buffer.size()) {
    name = BaseName(std::string(buffer.data(), static_cast<std::size_t>(n)));
    return !name.empty();
  }
  std::ifstream cmdline(folder + "/cmdline", std::ios::binary);
  std::string first;
  if (!std::getline(cmdline, first, '\0') || first.empty()) return false;
  name = BaseName(first);
  return !name.empty();
}

bool IsNumber(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

std::optional<std::string> DriveD() {
  const char* folder = std::getenv("KESTRUNE_DRIVE_D");
  if (folder == nullptr) return std::nullopt;
  return std::string(folder);
}

// Copies through a temporary file beside the target, so that a failed copy
// leaves the old target (or none) instead of a half-written one.
void CopyReplacing(const std::string& source, const std::string& target) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  struct stat info {};
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(in);
    return;
  }
  std::string temporary = target + ".XXXXXX";
  std::vector<char> pattern(temporary.begin(), temporary.end());
  pattern.push_back('\0');
  const int out = mkstemp(pattern.data());
  if (out < 0) {
    close(in);
    return;
  }
  temporary = pattern.data();
  bool ok = true;
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t got = read(in, block.data(), block.size());
    if (got == 0) break;
    if (got < 0) {
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, block.data() + done, static_cast<std::size_t>(got - done));
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  ok = ok && fchmod(out, info.st_mode & 07777) == 0;
  ok = close(out) == 0 && ok;
  close(in);
  if (!ok || rename(temporary.c_str(), target.c_str()) != 0) unlink(temporary.c_str());
}

class PosixSystem : public InstallerSystem {
 public:
  PosixSystem(FrameDialog& dialog, std::u16string title) : dialog_(dialog), title_(std::move(title)) {}

  ~PosixSystem() override { ReapEndedChildren(); }

  std::string ProgramFile() override {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
    return ToWindowsPath(std::string(buffer.data(), static_cast<std::size_t>(n)));
  }

  // File names on Linux are UTF-8, whose multi-byte characters never hold
  // the byte of a backslash.
  bool IsLeadByte(unsigned char) override { return false; }

  bool ListProcesses(std::vector<std::string>& names) override {
    ReapEndedChildren();
    names.clear();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    while (const dirent* entry = readdir(proc)) {
      if (!IsNumber(entry->d_name)) continue;
      std::string name;
      if (ProcessName(entry->d_name, name)) names.push_back(name);
    }
    closedir(proc);
    return true;
  }

  void StartProgram(const std::string& path) override {
    const auto program = ToLinuxPath(path, DriveD());
    if (!program || program->empty()) return;
    std::vector<char> argument(program->begin(), program->end());
    argument.push_back('\0');
    char* argv[] = {argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv, environ) == 0) children_.push_back(pid);
  }

  void Pause(unsigned milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

  bool FolderExists(const std::string& path) override {
    const auto folder = ToLinuxPath(path, DriveD());
    struct stat info {};
    return folder && !folder->empty() && stat(folder->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  void CreateFolder(const std::string& path) override {
    auto folder = ToLinuxPath(path, DriveD());
    if (!folder) return;
    while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
    if (!folder->empty()) mkdir(folder->c_str(), 0777);
  }

  void CopyFileReplacing(const std::string& source, const std::string& target) override {
    const auto from = ToLinuxPath(source, DriveD());
    const auto to = ToLinuxPath(target, DriveD());
    if (from && to && !from->empty() && !to->empty()) CopyReplacing(*from, *to);
  }

  void ShowWarning(const std::u16string& text) override {
    std::fprintf(stderr, "%s: %s\n", ToUtf8(title_).c_str(), ToUtf8(text).c_str());
    std::fflush(stderr);
  }

  void EndDialog(int result) override { dialog_.EndDialog(result); }

 private:
  // Programs started here are not waited for; ended ones are collected so
  // that they do not linger as zombies.
  void ReapEndedChildren() {
    for (auto it = children_.begin(); it != children_.end();) {
      it = waitpid(*it, nullptr, WNOHANG) != 0 ? children_.erase(it) : std::next(it);
    }
  }

  FrameDialog& dialog_;
  std::u16string title_;
  std::vector<pid_t> children_;
};

}  // namespace

std::unique_ptr<InstallerSystem> MakeOsInstallerSystem(FrameDialog& dialog) {
  std::u16string title = FrameApp::Current() != nullptr ? FrameApp::Current()->AppTitle() : std::u16string();
  if (title.empty()) title = ApplicationTitle(ProgramFileText());
  return std::make_unique<PosixSystem>(dialog, std::move(title));
}

}  // namespace ostrel::kestrune
