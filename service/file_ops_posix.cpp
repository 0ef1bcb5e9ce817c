#include "service/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "service/text.h"

namespace ostrel {

bool FileExists(const std::u16string& path) {
  struct stat info;
  return ::lstat(ToUtf8(path).c_str(), &info) == 0;
}

bool RemoveFile(const std::u16string& path) { return ::unlink(ToUtf8(path).c_str()) == 0; }

bool MoveFileOver(const std::u16string& from, const std::u16string& to) {
  return ::rename(ToUtf8(from).c_str(), ToUtf8(to).c_str()) == 0;
}

bool WriteWholeFile(const std::u16string& path, std::string_view bytes) {
  const int fd = ::open(ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

std::FILE* CreateNewFile(const std::u16string& path) {
  const int fd = ::open(ToUtf8(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "w+b");
  if (!file) ::close(fd);
  return file;
}

bool FlushToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  return ::fsync(::fileno(file)) == 0;
}

bool TruncateOpenFile(std::FILE* file, std::uint64_t size) {
  if (std::fflush(file) != 0) return false;
  return ::ftruncate(::fileno(file), static_cast<off_t>(size)) == 0;
}

}  // namespace ostrel
