/*
 * Table tests for the drive mapping. Each case pairs a Windows path and a drive-d folder with the
 * Linux path or nullopt it should give, and one test covers the reverse conversion.
 */
#include "kestrune/drive_mapping.h"

#include <gtest/gtest.h>

namespace ostrel::kestrune {
namespace {

TEST(ToLinuxPath, MapsDriveDAndKeepsOtherPathsAsGiven) {
  const std::optional<std::string> d = "/tmp/drive-d";
  struct Case {
    std::string windows;
    std::optional<std::string> driveD;
    std::optional<std::string> expected;
  };
  // A folder given with a trailing slash gets no second one. "d:\\" maps to the folder with its
  // slash, and an empty path stays empty.
  const Case cases[] = {
      {"d:\\Brolt\\", d, "/tmp/drive-d/Brolt/"},
      {"D:\\BroltPrinter\\", d, "/tmp/drive-d/BroltPrinter/"},
      {"d:\\Brolt\\Dawn_Quorrel.csv", std::string("/tmp/drive-d/"), "/tmp/drive-d/Brolt/Dawn_Quorrel.csv"},
      {"d:\\", d, "/tmp/drive-d/"},
      {"d:Brolt", d, "/tmp/drive-d/Brolt"},
      // Drive D: unknown: no such drive.
      {"d:\\Brolt\\", std::nullopt, std::nullopt},
      {"d:\\Brolt\\", std::string(), std::nullopt},
      {"c:\\Windows\\", d, std::nullopt},
      // The program's folder (in backslash form) and relative paths.
      {"\\opt\\setup\\Driver\\zadig.exe", d, "/opt/setup/Driver/zadig.exe"},
      {"Driver\\zadig.exe", d, "Driver/zadig.exe"},
      {"", d, ""},
  };
  // The streamed Windows path names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(ToLinuxPath(c.windows, c.driveD), c.expected) << c.windows;
}

TEST(ToWindowsPath, TurnsSlashesIntoBackslashes) {
  EXPECT_EQ(ToWindowsPath("/opt/setup/Kestrune"), "\\opt\\setup\\Kestrune");
}

}  // namespace
}  // namespace ostrel::kestrune
