/*
 * Table tests that pin the frame rules' edge cases: negative centring offsets, the sixteen-id
 * About block against its neighbours, and titles from paths with dotted folders, several dots, no
 * extension or non-ASCII names.
 */
#include "kestrune/frame_rules.h"

#include <gtest/gtest.h>

namespace ostrel::kestrune {
namespace {

TEST(CentredIconOffset, RoundsTowardZero) {
  struct Case {
    int area, icon, expected;
  };
  // Traced: area 29 and icon 32 give (29-32+1)/2 = -2/2 = -1. Area 27 gives -4/2 = -2. Area 0
  // gives -31/2, which truncates to -15.
  const Case cases[] = {
      {36, 32, 2}, {35, 32, 2}, {37, 32, 3}, {32, 32, 0}, {33, 32, 1},
      // Client areas narrower than the icon: truncation toward zero.
      {29, 32, -1}, {28, 32, -1}, {27, 32, -2}, {31, 32, 0}, {0, 32, -15},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CentredIconOffset(c.area, c.icon), c.expected) << c.area << " - " << c.icon;
  }
}

// 0x000F and 0x0020 bracket the block: with the low four bits masked off they give 0x0000 and
// 0x0020, not 0x0010.
TEST(IsAboutCommand, CoversTheWholeBlockOfSixteenIds) {
  for (unsigned id = 0x0010; id <= 0x001F; ++id) EXPECT_TRUE(IsAboutCommand(id)) << id;
  // Neighbours and the system's own commands (SC_MOVE, SC_SIZE,
  // SC_MINIMIZE, SC_CLOSE, SC_KEYMENU).
  for (unsigned id : {0x0000u, 0x000Fu, 0x0020u, 0x0110u, 0xF000u, 0xF010u, 0xF012u, 0xF020u, 0xF060u, 0xF100u}) {
    EXPECT_FALSE(IsAboutCommand(id)) << id;
  }
}

TEST(ApplicationTitle, IsTheFileNameWithoutExtension) {
  struct Case {
    std::u16string path, expected;
  };
  const Case cases[] = {
      {u"D:\\Setup\\Kestrune.exe", u"Kestrune"},
      {u"D:\\Setup\\Setup-7.exe", u"Setup-7"},
      {u"C:\\a.b\\Kestrune", u"Kestrune"},
      {u"C:\\x\\Kestrune.v2.exe", u"Kestrune.v2"},
      {u"\\\\server\\share\\安装.exe", u"安装"},
      {u"/opt/kestrune/Kestrune", u"Kestrune"},
      {u"Kestrune.EXE", u"Kestrune"},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationTitle(c.path), c.expected);
}

}  // namespace
}  // namespace ostrel::kestrune
