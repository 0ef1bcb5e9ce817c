// Jobs on a really full disk (a small tmpfs, mounted when the tests run as
// root): a page whose output does not fit is never published, logged as
// saved or lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "service/test_bmp.h"
#include "service/text.h"
#include "test_support/run_program.h"
#include "test_support/small_disk.h"
#include "test_support/temp_dir.h"
#include "test_support/test_settings.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::PathText;

// A colour page of noise, which no codec makes much smaller.
std::string NoisePage(std::int32_t side) {
  // Mixes x and y with multiplies, shifts and xors, then spreads three bytes of the result over
  // red, green and blue, so that neighbouring pixels differ unpredictably.
  testing::TestBmp bmp;
  bmp.width = bmp.height = side;
  bmp.pixel = [](std::int32_t x, std::int32_t y) {
    std::uint32_t n = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
    n ^= n >> 13;
    n *= 0x5bd1e995u;
    n ^= n >> 15;
    return imaging::Rgb{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                        static_cast<std::uint8_t>(n >> 16)};
  };
  return testing::MakeBmp(bmp);
}

TEST(DiskFullTest, AnOutputThatDoesNotFitIsNeverPublished) {
  struct Case {
    const char* word;
    const char* ext;
    bool multipage;
    std::uint64_t keepFree;  // room left on the disk for the output
  };
  // A keepFree of 0 leaves no room at all; the others let the writer get part of the way before
  // the disk runs out.
  const Case cases[] = {
      {"lzw", "tif", false, 0},        {"lzw", "tif", false, 1000000}, {"zip", "tif", false, 500000},
      {"packbits", "tif", false, 300000}, {"t_jpeg", "tif", false, 100000}, {"jpg", "jpg", false, 200000},
      {"png", "png", false, 400000},   {"bmp", "bmp", false, 1000000}, {"gif", "gif", false, 60000},
      {"lzw", "tif", true, 500000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + (c.multipage ? " multipage" : "") + " free " + std::to_string(c.keepFree));
    // A 4 MiB tmpfs. GTEST_SKIP returns from the test, so every case is skipped when it cannot be
    // mounted.
    testing::SmallDisk disk(4 * 1024 * 1024);
    if (!disk.available()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    testing::TempDir outside;  // the settings and the log live elsewhere
    const std::string page = NoisePage(830);
    testing::WriteFileBytes(disk / "job_1", page);
    // A multipage job writes its page to job_1.tmp; a single-page job writes straight to job_1
    // with the format's extension.
    const fs::path output = disk / (c.multipage ? "job_1.tmp" : std::string("job_1.") + c.ext);
    // The disk is filled after the page is written, so the input stays whole and only the output
    // lacks room.
    disk.FillLeaving(c.keepFree);

    testing::TestSettings settings(outside.path());
    settings.Text("color_format", FromUtf8(c.word)).Text("color_ext", FromUtf8(c.ext));
    settings.Text("multipage", c.multipage ? u"true" : u"false");
    settings.Text("is_log_file", u"true").Text("log_file", PathText(outside / "job.log"));
    // The base path is quoted so a blank in it stays within one argument; the page count follows.
    const testing::ProgramResult result = testing::RunProgram(
        testing::BuiltProgram("ostrel"), u"\"" + PathText(disk / "job") + u"\" 1", settings.Apply());
    // The run still ends with 0 when a save fails, because RunService returns 0 in every case.
    ASSERT_EQ(result.exitCode, 0);

    EXPECT_EQ(testing::ReadFileBytes(disk / "job_1"), page) << "the page bitmap stays";
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(disk / "job.tif"));
    // Only the input and the filler may remain: no partial output and no temporary file.
    for (const auto& entry : fs::directory_iterator(disk.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "job_1" || name == "filler") << "left behind: " << name;
    }
    const std::u16string log = FromUtf16LeBytes(testing::ReadFileBytes(outside / "job.log"));
    // The log is UTF-16LE. The error line names the output followed by " (", and no success line
    // may appear.
    EXPECT_NE(log.find(u"Save File ERROR = " + PathText(output) + u" ("), std::u16string::npos) << ToUtf8(log);
    EXPECT_EQ(log.find(u"Save File = "), std::u16string::npos) << ToUtf8(log);
  }
}

}  // namespace
}  // namespace ostrel
