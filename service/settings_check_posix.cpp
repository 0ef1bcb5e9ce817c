// The machine as the settings checks see it, on Linux.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "service/receiver_channel.h"
#include "service/settings_check.h"
#include "text/text.h"

namespace ostrel {

namespace {

// Answers the checks from stat and access on the UTF-8 form of each path; access judges by the
// real user and group ids of the process.
class PosixCheckEnvironment final : public CheckEnvironment {
 public:
  PathKind Kind(const std::u16string& path) override {
    struct stat info {};
    // Any failure of stat, not only a missing path, reads as missing, and a link is judged by what
    // it points to.
    if (::stat(ToUtf8(path).c_str(), &info) != 0) return PathKind::kMissing;
    if (S_ISREG(info.st_mode)) return PathKind::kFile;
    if (S_ISDIR(info.st_mode)) return PathKind::kFolder;
    return PathKind::kOther;
  }
  bool CanAppendTo(const std::u16string& file) override { return ::access(ToUtf8(file).c_str(), W_OK) == 0; }
  bool CanCreateIn(const std::u16string& folder) override {
    // Making a file in a folder needs write and search rights on it, hence W_OK together with
    // X_OK.
    return ::access(ToUtf8(folder).c_str(), W_OK | X_OK) == 0;
  }
  bool CanRun(const std::u16string& file) override {
    return Kind(file) == PathKind::kFile && ::access(ToUtf8(file).c_str(), X_OK) == 0;
  }
  bool FindsProgram(const std::u16string& name) override {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string::size_type start = 0;
    // Using <= visits an empty last entry: "/bin:" checks /bin, then "." once start reaches 5, the
    // size, and the loop stops at 6.
    while (start <= folders.size()) {
      std::string::size_type end = folders.find(':', start);
      if (end == std::string::npos) end = folders.size();
      // An empty entry stands for the current folder, as in the shell's search.
      const std::string folder = end > start ? folders.substr(start, end - start) : ".";
      if (CanRun(FromUtf8(folder + "/") + name)) return true;
      start = end + 1;
    }
    return false;
  }
  bool ReceiverListening(std::u16string_view title) override {
    std::unique_ptr<ReceiverChannel> channel = MakeSystemReceiverChannel(std::chrono::milliseconds(2000));
    return channel->Find(title).endpoint != nullptr;
  }
};

}  // namespace

std::unique_ptr<CheckEnvironment> MakeSystemCheckEnvironment() { return std::make_unique<PosixCheckEnvironment>(); }

}  // namespace ostrel
