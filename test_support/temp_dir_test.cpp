#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;

// A test may take permissions away inside its folder; the folder still goes.
// Links inside it lead out of it: what they point at is left as it was.
TEST(TempDirTest, RemovesEverythingButNeverChangesWhatLinksPointAt) {
  TempDir outside;
  WriteFileBytes(outside / "kept", "kept");
  fs::permissions(outside / "kept", fs::perms::owner_read, fs::perm_options::replace);
  fs::path removed;
  {
    TempDir dir;
    removed = dir.path();
    fs::create_directories(dir / "sub" / "deeper");
    WriteFileBytes(dir / "sub" / "deeper" / "file", "x");
    fs::permissions(dir / "sub", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
#ifndef _WIN32
    fs::create_symlink(outside / "kept", dir / "link");
#endif
  }
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_EQ(ReadFileBytes(outside / "kept"), "kept");
#ifndef _WIN32
  EXPECT_EQ(fs::status(outside / "kept").permissions() & fs::perms::all, fs::perms::owner_read);
#endif
}

}  // namespace
}  // namespace ostrel::testing
