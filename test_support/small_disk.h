// A small, really full disk for tests of what happens when writes fail: a
// tmpfs of a given size mounted on a new temporary folder. Only root can
// mount; elsewhere (and on Windows) the disk is not available and the test
// that needs it skips.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ostrel::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool available() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Fills the disk's free space up to keepFree bytes with a file "filler".
  void FillLeaving(std::uint64_t keepFree);

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace ostrel::testing
