/*
 * Works out where a receiver's socket lives: ReceiverSocketFolder picks a folder under
 * XDG_RUNTIME_DIR or a per-user /tmp folder, PrepareReceiverSocketFolder checks it and can create
 * it, and ReceiverSocketAddress joins the folder and the hashed name into a sockaddr_un.
 */
#include "service/receiver_socket_posix.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "service/receiver_socket_name.h"

namespace ostrel {

std::string ReceiverSocketFolder(const char* runtimeDir) {
  if (runtimeDir != nullptr && runtimeDir[0] == '/') {
    struct stat info {};
    if (stat(runtimeDir, &info) == 0 && S_ISDIR(info.st_mode)) return std::string(runtimeDir) + "/ostrel";
  }
  return "/tmp/ostrel-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

int PrepareReceiverSocketFolder(const std::string& folder, bool create) {
  // EEXIST passes, because the checks below apply whether the folder was just made or was already
  // there.
  if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat info {};
  // lstat rather than stat, so a symlink is seen as itself and refused below instead of being
  // followed.
  if (lstat(folder.c_str(), &info) != 0) return errno;
  // A symlink or anything else in its place is refused: someone else may
  // have put it there to catch the messages.
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  // Any group or other permission bit refuses the folder: 0755 fails, 0700 passes.
  if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) return EACCES;
  return 0;
}

int ReceiverSocketAddress(std::u16string_view title, bool create, sockaddr_un& address) {
  const std::string folder = ReceiverSocketFolder(std::getenv("XDG_RUNTIME_DIR"));
  if (const int error = PrepareReceiverSocketFolder(folder, create); error != 0) return error;
  const std::string path = folder + "/" + ReceiverSocketName(title);
  address = {};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so a path exactly as long as sun_path is refused
  // too.
  if (path.size() >= sizeof(address.sun_path)) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return 0;
}

}  // namespace ostrel
