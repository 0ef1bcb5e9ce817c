// Pending files on Linux: an unnamed O_TMPFILE file in the final name's
// folder, linked in under "<final>.partial" and renamed over the final name
// once finished; where the file system has no unnamed files, the file is
// written under "<final>.partial" from the start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "service/pending_file.h"
#include "service/text.h"

namespace ostrel {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename in the folder durable; a folder that cannot be synced
// (some file systems refuse) leaves the rename as the system keeps it.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Keeps errno across cleanup calls, so that the caller sees the failure's
// own code.
class SavedErrno {
 public:
  SavedErrno() : saved_(errno) {}
  ~SavedErrno() { errno = saved_; }

 private:
  int saved_;
};

class PosixPendingFile final : public PendingFile {
 public:
  PosixPendingFile(std::u16string finalPath, std::FILE* stream, bool unnamed)
      : PendingFile(finalPath),
        partialName_(ToUtf8(finalPath) + ToUtf8(kPartialSuffix)),
        stream_(stream),
        unnamed_(unnamed) {}

  ~PosixPendingFile() override {
    SavedErrno keep;
    if (stream_) std::fclose(stream_);
    // An unnamed file vanishes with its last descriptor.
    if (!unnamed_ && !published_) ::unlink(partialName_.c_str());
  }

  std::FILE* stream() override { return stream_; }

  bool Finish() override {
    if (!stream_) return false;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) return false;
    if (::fsync(::fileno(stream_)) != 0) return false;
    finished_ = true;
    return true;
  }

  bool Publish() override {
    if (!finished_ || published_) return false;
    if (unnamed_ && !LinkPartial()) return false;
    std::fclose(stream_);
    stream_ = nullptr;
    const std::string finalName = ToUtf8(finalPath());
    if (::rename(partialName_.c_str(), finalName.c_str()) != 0) {
      SavedErrno keep;
      ::unlink(partialName_.c_str());
      published_ = true;  // nothing of it is left to clean up
      return false;
    }
    published_ = true;
    SyncFolder(FolderOf(finalName));
    return true;
  }

 private:
  // Gives the unnamed file the name "<final>.partial", replacing whatever a
  // run that died before its rename left there.
  bool LinkPartial() {
    const std::string self = "/proc/self/fd/" + std::to_string(::fileno(stream_));
    for (int attempt = 0; attempt < 2; ++attempt) {
      int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, partialName_.c_str(), AT_SYMLINK_FOLLOW);
      if (linked != 0 && errno == ENOENT) {
        // Without /proc: the descriptor itself (allowed to privileged users).
        linked = ::linkat(::fileno(stream_), "", AT_FDCWD, partialName_.c_str(), AT_EMPTY_PATH);
      }
      if (linked == 0) {
        unnamed_ = false;
        return true;
      }
      if (errno != EEXIST || ::unlink(partialName_.c_str()) != 0) return false;
    }
    return false;
  }

  std::string partialName_;
  std::FILE* stream_;
  bool unnamed_;
  bool finished_ = false;
  bool published_ = false;
};

class PosixOutputFiles final : public OutputFiles {
 public:
  std::unique_ptr<PendingFile> Create(const std::u16string& finalPath) override {
    const std::string finalName = ToUtf8(finalPath);
    bool unnamed = true;
    int fd = ::open(FolderOf(finalName).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // No unnamed files here: the fixed partial name, replaced if a run
      // that died left it behind. A link there is removed, never followed.
      unnamed = false;
      const std::string partialName = finalName + ToUtf8(kPartialSuffix);
      fd = ::open(partialName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno == ELOOP && ::unlink(partialName.c_str()) == 0) {
        fd = ::open(partialName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
      }
    }
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "w+b");
    if (!stream) {
      SavedErrno keep;
      ::close(fd);
      if (!unnamed) ::unlink((finalName + ToUtf8(kPartialSuffix)).c_str());
      return nullptr;
    }
    return std::make_unique<PosixPendingFile>(finalPath, stream, unnamed);
  }
};

}  // namespace

OutputFiles& SystemOutputFiles() {
  static PosixOutputFiles files;
  return files;
}

}  // namespace ostrel
