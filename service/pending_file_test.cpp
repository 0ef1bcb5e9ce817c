// Pending files on the system's disk: the final name holds either what it
// held or the complete new file, and nothing else is left in the folder.
#include "service/pending_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::PathText;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;


// A failed ASSERT returns only from this helper; the calling test goes on.
void Write(PendingFile& file, const std::string& bytes) {
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file.stream()), bytes.size());
}

TEST(PendingFileTest, TheFinalNameChangesOnlyOnPublish) {
  struct Case {
    const char* name;
    bool earlier;         // a file of the final name exists already
    bool leftPartial;     // a run that died left its partial file
    bool publish;
  };
  const Case cases[] = {
      {"new file", false, false, true},
      {"replaces an earlier file", true, false, true},
      {"replaces what a dead run left", true, true, true},
      {"dropped: the earlier file stays", true, false, false},
      {"dropped: no file appears", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path final = dir / "page.tif";
    if (c.earlier) WriteFileBytes(final, "earlier");
    if (c.leftPartial) WriteFileBytes(dir / "page.tif.partial", "half of a file");

    std::unique_ptr<PendingFile> file = SystemOutputFiles().Create(PathText(final));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->finalPath(), PathText(final));
    Write(*file, std::string(100000, 'x'));
    ASSERT_TRUE(file->Finish());
    // Finished but not yet published, the file leaves the final name as it was: the earlier
    // content or no file at all.
    EXPECT_EQ(fs::exists(final) ? ReadFileBytes(final) : "none", c.earlier ? "earlier" : "none");
    if (c.publish) {
      ASSERT_TRUE(file->Publish());
    }
    // Dropping the pending file removes any temporary it still holds.
    file.reset();

    if (c.publish) {
      EXPECT_EQ(ReadFileBytes(final), std::string(100000, 'x'));
      // Only the final name is left, so the partial file a dead run left was replaced and renamed
      // away.
      EXPECT_EQ(testing::FileNames(dir.path()), (std::vector<std::string>{"page.tif"}));
    } else if (c.earlier) {
      EXPECT_EQ(ReadFileBytes(final), "earlier");
      EXPECT_EQ(testing::FileNames(dir.path()).size(), c.leftPartial ? 2u : 1u);
    } else {
      EXPECT_TRUE(testing::FileNames(dir.path()).empty());
    }
  }
}

// A folder at the final name makes the rename fail: Publish returns false, the folder stays, and
// no partial file is left beside it.
TEST(PendingFileTest, AFolderAtTheFinalNameIsNotReplaced) {
  TempDir dir;
  fs::create_directory(dir / "page.tif");
  std::unique_ptr<PendingFile> file = SystemOutputFiles().Create(PathText(dir / "page.tif"));
  ASSERT_TRUE(file);
  Write(*file, "new");
  ASSERT_TRUE(file->Finish());
  EXPECT_FALSE(file->Publish());
  file.reset();
  EXPECT_TRUE(fs::is_directory(dir / "page.tif"));
  EXPECT_EQ(testing::FileNames(dir.path()), (std::vector<std::string>{"page.tif"}));
}

TEST(PendingFileTest, NoFileInAFolderThatIsNotThere) {
  TempDir dir;
  // A missing folder is not created: Create returns nullptr and PublishWholeFile returns false.
  EXPECT_FALSE(SystemOutputFiles().Create(PathText(dir / "missing" / "page.tif")));
  EXPECT_FALSE(PublishWholeFile(SystemOutputFiles(), PathText(dir / "missing" / "page.tif"), "x"));
}

TEST(PendingFileTest, PublishWholeFileReplacesTheContent) {
  TempDir dir;
  // The earlier content is longer, so a leftover tail would show if the file were overwritten in
  // place instead of replaced.
  WriteFileBytes(dir / "list", "a much longer earlier content");
  ASSERT_TRUE(PublishWholeFile(SystemOutputFiles(), PathText(dir / "list"), "short"));
  EXPECT_EQ(ReadFileBytes(dir / "list"), "short");
  // Empty bytes skip the write but still publish an empty file.
  ASSERT_TRUE(PublishWholeFile(SystemOutputFiles(), PathText(dir / "list"), ""));
  EXPECT_EQ(ReadFileBytes(dir / "list"), "");
  // No partial file remains after either publish.
  EXPECT_EQ(testing::FileNames(dir.path()), (std::vector<std::string>{"list"}));
}

}  // namespace
}  // namespace ostrel
