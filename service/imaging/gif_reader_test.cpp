/*
 * Tests ReadGif by encoding small GIF files with giflib from a GifSpec, reading them back through
 * a temporary directory and comparing depth, palette, resolution and packed rows. WriteGifFile
 * turns a spec into screen, colour maps, an optional extension and rows in file order.
 * GifReaderTest joins writing and reading into one round trip on a fixed file name, so each case
 * overwrites the last. Table-driven cases name themselves through SCOPED_TRACE, and the last test
 * truncates or replaces a valid file and expects null.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "service/imaging/fallback_readers.h"
#include "service/imaging/reader_test_support.h"
#include "test_support/temp_dir.h"

// Cases name only the fields they set; the others keep their defaults.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace ostrel::imaging {
namespace {

using testing::ReadAllRows;
using testing::Rows;

// indices must hold height rows of at least width entries each, because WriteGifFile indexes them
// by row number and passes width to EGifPutLine.
struct GifSpec {
  int width = 1;
  int height = 1;
  Palette global;
  Palette local;  // empty: none
  bool interlaced = false;
  bool extensionFirst = false;
  std::vector<std::vector<std::uint8_t>> indices;  // one per row, top row first
};

// The map size is rounded up to a power of two, with at least 2 entries, and the extra entries are
// black: 3 colours give 4 entries, 17 give 32.
ColorMapObject* MakeMap(const Palette& palette) {
  int size = 2;
  while (size < static_cast<int>(palette.size())) size *= 2;
  std::vector<GifColorType> colours(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
  for (std::size_t k = 0; k < palette.size(); ++k) colours[k] = {palette[k].red, palette[k].green, palette[k].blue};
  return GifMakeMapObject(size, colours.data());
}

// ASSERT_NE returns from this void function on failure, so the caller goes on to read whatever
// file is left.
void WriteGifFile(const std::filesystem::path& path, const GifSpec& s) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.string().c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  ColorMapObject* global = s.global.empty() ? nullptr : MakeMap(s.global);
  ColorMapObject* local = s.local.empty() ? nullptr : MakeMap(s.local);
  EGifPutScreenDesc(gif, s.width, s.height, 8, 0, global);
  if (s.extensionFirst) {
    // The extension lies between the screen descriptor and the image descriptor, so the reader has
    // to step over it to reach the image.
    const GifByteType control[4] = {1, 0, 0, 3};  // transparent index 3
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
  }
  EGifPutImageDesc(gif, 0, 0, s.width, s.height, s.interlaced, local);
  // An interlaced image is written in the order of its passes.
  std::vector<int> order;
  if (s.interlaced) {
    for (int pass = 0; pass < 4; ++pass) {
      // For 19 rows the passes write rows 0, 8, 16; then 4, 12; then 2, 6, 10, 14, 18; then the
      // odd rows 1 to 17.
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int y = start[pass]; y < s.height; y += step[pass]) order.push_back(y);
    }
  } else {
    for (int y = 0; y < s.height; ++y) order.push_back(y);
  }
  for (int y : order) {
    // The row is copied into GifPixelType storage because EGifPutLine takes a non-const pointer.
    std::vector<GifPixelType> line(s.indices[static_cast<std::size_t>(y)].begin(), s.indices[static_cast<std::size_t>(y)].end());
    EGifPutLine(gif, line.data(), s.width);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(global);
  GifFreeMapObject(local);
}

class GifReaderTest : public ::testing::Test {
 protected:
  ImagePtr ReadFile(const std::filesystem::path& path) {
    std::FILE* file = testing::OpenForReading(path);
    ImagePtr image = ReadGif(file);
    std::fclose(file);
    return image;
  }
  ImagePtr WriteAndRead(const GifSpec& spec) {
    WriteGifFile(dir_ / "page.gif", spec);
    return ReadFile(dir_ / "page.gif");
  }
  testing::TempDir dir_;
};

// Grows the palette to n entries with black, the padding the reader is expected to report for
// tables smaller than the depth.
Palette Padded(Palette p, std::size_t n) {
  p.resize(n, Rgb{});
  return p;
}

TEST_F(GifReaderTest, DepthFollowsTheColourTable) {
  const Rgb a{10, 20, 30}, b{40, 50, 60}, c{70, 80, 90};
  // The 9 pixels 1,0,1,0,0,0,0,0,1 pack MSB first into 0xA0 then 0x80. Indices 2,0,1 in a 4-entry
  // map become 4 bits, giving 0x20 then 0x10. A 17-entry local map becomes 32 entries, so it reads
  // as 8 bits and overrides the 2-entry global map. Rows 1,1 and 0,1 give 0xC0 and 0x40.
  const struct {
    const char* name;
    GifSpec spec;
    int bits;
    Palette palette;
    Rows rows;
  } table[] = {
      {"2 colours: 1 bit", {.width = 9, .height = 1, .global = {a, b}, .indices = {{1, 0, 1, 0, 0, 0, 0, 0, 1}}},
       1, {a, b}, {{0xA0, 0x80}}},
      {"3 colours (a table of 4): 4 bits", {.width = 3, .height = 1, .global = {a, b, c}, .indices = {{2, 0, 1}}},
       4, Padded({a, b, c}, 16), {{0x20, 0x10}}},
      {"a local table wins", {.width = 2, .height = 1, .global = {a, b}, .local = {c, a, b, c, a, b, c, a, b, c, a, b, c, a, b, c, a}, .indices = {{16, 2}}},
       8, Padded({c, a, b, c, a, b, c, a, b, c, a, b, c, a, b, c, a}, 256), {{16, 2}}},
      {"an extension before the image is skipped",
       {.width = 2, .height = 2, .global = {a, b}, .extensionFirst = true, .indices = {{1, 1}, {0, 1}}},
       1, {a, b}, {{0xC0}, {0x40}}},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(t.name);
    ImagePtr image = WriteAndRead(t.spec);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format().bitsPerPixel, t.bits);
    EXPECT_EQ(image->format().palette, t.palette);
    // The spec sets no resolution, so the reader is expected to report 0.
    EXPECT_EQ(image->format().xDpi, 0);
    EXPECT_EQ(ReadAllRows(*image), t.rows);
  }
}

TEST_F(GifReaderTest, InterlacedRowsComeOutInOrder) {
  // The 256-entry palette forces 8 bits. Each row starts with its own number y, so a row put back
  // in the wrong place shows up. 19 rows give every pass an uneven last group.
  GifSpec spec{.width = 3, .height = 19, .interlaced = true};
  Palette palette;
  for (int k = 0; k < 256; ++k) palette.push_back({static_cast<std::uint8_t>(k), 0, 0});
  spec.global = palette;
  Rows expected;
  for (int y = 0; y < spec.height; ++y) {
    spec.indices.push_back({static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y + 100), 7});
    expected.push_back(spec.indices.back());
  }
  ImagePtr image = WriteAndRead(spec);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ReadAllRows(*image), expected);
}

TEST_F(GifReaderTest, BrokenFilesFailCleanly) {
  GifSpec spec{.width = 64, .height = 64, .global = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}};
  for (int y = 0; y < 64; ++y) {
    std::vector<std::uint8_t> row(64);
    // (x*y)&3 varies the pixels so the LZW data is long enough that half the file falls inside it.
    for (int x = 0; x < 64; ++x) row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>((x * y) & 3);
    spec.indices.push_back(row);
  }
  WriteGifFile(dir_ / "whole.gif", spec);
  const std::string bytes = testing::ReadFileBytes(dir_ / "whole.gif");
  // 13 bytes cover the 6-byte signature and the 7-byte screen descriptor, and 12 more cover the
  // 4-colour global table. The ';' trailer then ends a file that holds no image.
  const std::pair<const char*, std::string> broken[] = {
      {"empty", ""},
      {"signature only", bytes.substr(0, 6)},
      {"no image", bytes.substr(0, 13 + 12) + ";"},
      {"cut in the image data", bytes.substr(0, bytes.size() / 2)},
      {"not a GIF", std::string(100, 'x')},
  };
  for (const auto& [name, content] : broken) {
    SCOPED_TRACE(name);
    testing::WriteFileBytes(dir_ / "broken.gif", content);
    EXPECT_EQ(ReadFile(dir_ / "broken.gif"), nullptr);
  }
}

}  // namespace
}  // namespace ostrel::imaging
