/*
 * POSIX versions of the whole-file operations: each path is turned into UTF-8 for the system call,
 * and each result is reduced to success or failure.
 */
#include "service/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include "service/text.h"

namespace ostrel {

bool FileExists(const std::u16string& path) {
  struct stat info;
  // lstat looks at a symbolic link itself, so a link whose target is missing still counts as
  // existing.
  return ::lstat(ToUtf8(path).c_str(), &info) == 0;
}

bool RemoveFile(const std::u16string& path) { return ::unlink(ToUtf8(path).c_str()) == 0; }

bool MoveFileOver(const std::u16string& from, const std::u16string& to) {
  return ::rename(ToUtf8(from).c_str(), ToUtf8(to).c_str()) == 0;
}

std::FILE* CreateNewFile(const std::u16string& path) {
  // O_EXCL makes the call fail when the name already exists, a symbolic link included.
  const int fd = ::open(ToUtf8(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "w+b");
  // When fdopen fails, the descriptor is closed here so it does not leak.
  if (!file) ::close(fd);
  return file;
}

bool FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  // fflush only hands the stdio buffer to the system; fsync then waits for the disk.
  return ::fsync(::fileno(file)) == 0;
}

}  // namespace ostrel
