/*
 * AppendToFile for POSIX systems. O_APPEND places each write at the file's current end, and the
 * result is false when the open, any write or the close fails.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "service/log_file.h"
#include "service/text.h"

namespace ostrel {

bool AppendToFile(const std::u16string& path, std::string_view bytes) {
  const int fd = ::open(ToUtf8(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = true;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // EINTR retries the same call; a short write goes on with the remaining bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  const bool closed = ::close(fd) == 0;
  return written && closed;
}

}  // namespace ostrel
