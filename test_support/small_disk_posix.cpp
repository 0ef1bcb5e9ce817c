/*
 * Gives tests a nearly full disk: the constructor makes a fresh folder with mkdtemp and, only when
 * running as root, mounts a tmpfs of the asked size on it. FillLeaving then writes zero blocks
 * into "filler" until the asked free space remains, and the destructor detaches any mount and
 * removes the folder.
 */
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support/small_disk.h"

namespace ostrel::testing {

namespace fs = std::filesystem;

SmallDisk::SmallDisk(std::uint64_t bytes) {
  std::string pattern = (fs::temp_directory_path() / "ostrel-disk-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // When mkdtemp fails, path_ stays empty and available() is false.
  if (!::mkdtemp(name.data())) return;
  path_ = name.data();
  if (::geteuid() != 0) return;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  std::error_code ignored;
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  fs::remove_all(path_, ignored);
}

void SmallDisk::FillLeaving(std::uint64_t keepFree) {
  struct statvfs info {};
  if (::statvfs(path_.c_str(), &info) != 0) return;
  // Blocks free to unprivileged users times the block size: 1000 blocks of 4096 bytes give 4096000
  // bytes.
  const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  if (free <= keepFree) return;
  std::ofstream filler(path_ / "filler", std::ios::binary);
  const std::string block(64 * 1024, '\0');
  std::uint64_t left = free - keepFree;
  // Stops early once a write fails.
  while (left > 0 && filler) {
    const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    filler.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace ostrel::testing
