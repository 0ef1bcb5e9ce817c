/*
 * Runs RunMakePage end to end on real files in a temporary folder and reads the bytes back. For
 * each kind it checks the BMP header at every depth. It also checks that the 16- and 32-bit files
 * show the same picture as the 24-bit one. Bad arguments must give exit code 2, and an unwritable
 * path exit code 1.
 */
#include "tools/make_page/make_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace ostrel::tools {
namespace {

using testing::PathText;
using testing::ReadFileBytes;
using testing::TempDir;

// Reads a little-endian 32-bit value at offset at; b.at throws instead of reading past the end of
// a short file.
std::uint32_t U32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b.at(at + i));
  return v;
}

// Builds a complete, valid argument list for a 37 by 23 page at 300 dpi. A width of 37 makes rows
// need padding at 16 and 24 bits.
std::vector<std::u16string> Args(const std::string& kind, int depth, const std::u16string& out) {
  const std::u16string k(kind.begin(), kind.end());
  const std::string d = std::to_string(depth);
  return {u"--kind", k, u"--depth", std::u16string(d.begin(), d.end()), u"--width", u"37", u"--height", u"23",
          u"--dpi", u"300", out};
}

// The colour of pixel (x, y), y = 0 the top row, of a bottom-up bitmap of
// 16, 24 or 32 bits, as 5-bit channels so that every depth compares.
std::uint32_t Colour555(const std::string& b, int depth, int x, int y) {
  // Width, height and pixel offset come from the header at offsets 18, 22 and 10. Rows are stored
  // bottom-up, so row y sits height - 1 - y strides in.
  const std::uint32_t width = U32(b, 18), height = U32(b, 22);
  const std::size_t stride = (width * depth / 8 + 3) / 4 * 4;
  const std::size_t at = U32(b, 10) + stride * (height - 1 - y) + static_cast<std::size_t>(x) * depth / 8;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(b.at(i)); };
  // A 16-bit pixel already holds 5-bit channels. A 24- or 32-bit pixel is read as blue, green, red
  // from its first three bytes, and each channel is cut to 5 bits.
  if (depth == 16) return byte(at) | byte(at + 1) << 8;
  return (byte(at + 2) >> 3) << 10 | (byte(at + 1) >> 3) << 5 | (byte(at) >> 3);
}

// Every depth gives a bitmap of that depth, size and resolution, and the
// deep forms (16, 32) show the same picture as the 24-bit one.
TEST(MakePage, EveryDepthShowsTheSamePicture) {
  for (const std::string kind : {"text", "photo"}) {
    TempDir dir;
    for (int depth : {1, 4, 8, 16, 24, 32}) {
      SCOPED_TRACE(kind + " " + std::to_string(depth));
      const auto path = dir / ("page" + std::to_string(depth));
      ASSERT_EQ(RunMakePage(Args(kind, depth, PathText(path))), 0);
      const std::string b = ReadFileBytes(path);
      ASSERT_GE(b.size(), 54u);
      EXPECT_EQ(b.substr(0, 2), "BM");
      EXPECT_EQ(U32(b, 2), b.size());
      EXPECT_EQ(U32(b, 18), 37u);
      EXPECT_EQ(U32(b, 22), 23u);
      // Offset 28 holds bits per pixel; its low byte is enough because the depth is at most 32.
      EXPECT_EQ(static_cast<std::uint8_t>(b[28]), depth);
      EXPECT_EQ(U32(b, 38), 11811u);  // 300 dpi in pixels per metre
    }
    // The comparison happens after cutting to 5 bits, since the 16-bit file keeps only that much
    // of each channel.
    const std::string rgb = ReadFileBytes(dir / "page24");
    for (int depth : {16, 32}) {
      const std::string deep = ReadFileBytes(dir / ("page" + std::to_string(depth)));
      for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
          ASSERT_EQ(Colour555(deep, depth, x, y), Colour555(rgb, 24, x, y)) << depth << " bits at " << x << "," << y;
        }
      }
    }
  }
}

TEST(MakePage, WrongArgumentsAreRefused) {
  TempDir dir;
  const std::u16string out = PathText(dir / "p.bmp");
  // Each case breaks one of Parse's rules. They are: no arguments, no output path, an unknown kind
  // and an unsupported depth. Then come a zero width, trailing letters, a sign, and a --dpi whose
  // value is the output path.
  const std::vector<std::vector<std::u16string>> cases = {
      {},
      {u"--kind", u"text", u"--depth", u"24", u"--width", u"10", u"--height", u"10", u"--dpi", u"96"},  // no file
      {u"--kind", u"drawing", u"--depth", u"24", u"--width", u"10", u"--height", u"10", u"--dpi", u"96", out},
      {u"--kind", u"text", u"--depth", u"2", u"--width", u"10", u"--height", u"10", u"--dpi", u"96", out},
      {u"--kind", u"text", u"--depth", u"24", u"--width", u"0", u"--height", u"10", u"--dpi", u"96", out},
      {u"--kind", u"text", u"--depth", u"24", u"--width", u"10x", u"--height", u"10", u"--dpi", u"96", out},
      {u"--kind", u"text", u"--depth", u"24", u"--width", u"10", u"--height", u"-3", u"--dpi", u"96", out},
      {u"--kind", u"text", u"--depth", u"24", u"--width", u"10", u"--height", u"10", u"--dpi", out},
  };
  for (const auto& args : cases) EXPECT_EQ(RunMakePage(args), 2);
  // The arguments are valid, but the folder does not exist, so the open fails and the result is 1,
  // not 2.
  EXPECT_EQ(RunMakePage(Args("text", 24, PathText(dir / "missing" / "p.bmp"))), 1);
}

}  // namespace
}  // namespace ostrel::tools
