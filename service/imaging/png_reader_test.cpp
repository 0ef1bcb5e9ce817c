/*
 * Tests ReadPng against files written with libpng itself: every colour type and depth, interlaced
 * pictures of several sizes, pHYs resolution, and cut or corrupted files. Each PngSpec is written
 * into a temporary directory by WritePngFile and read back through ReadFile. The result is
 * compared with the expected depth, palette and packed rows.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <optional>
#include <string>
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

struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int bitDepth = 8;
  int colourType = PNG_COLOR_TYPE_RGB;
  Rows rows;  // packed as PNG stores them, 16-bit samples big-endian
  Palette palette;
  bool interlaced = false;
  // Empty means no pHYs chunk is written.
  std::optional<std::uint32_t> pixelsPerMetre;
};

// Returns false if the file cannot be opened or libpng reports an error. png_write_image gets
// pointers into a copy of the spec's rows.
bool WritePngFile(const std::filesystem::path& path, const PngSpec& s) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_color> entries;
  for (const Rgb& c : s.palette) entries.push_back({c.red, c.green, c.blue});
  std::vector<png_bytep> rows;
  std::vector<std::vector<std::uint8_t>> copy = s.rows;
  for (auto& row : copy) rows.push_back(row.data());
  // volatile so its value is still reliable after a longjmp back to the setjmp.
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A PLTE is written only when the spec has a palette, so grey and RGB cases have none.
    if (!entries.empty()) png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
    if (s.pixelsPerMetre) png_set_pHYs(png, info, *s.pixelsPerMetre, *s.pixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return ok;
}

class PngReaderTest : public ::testing::Test {
 protected:
  ImagePtr ReadFile(const std::filesystem::path& path) {
    std::FILE* file = testing::OpenForReading(path);
    // The file is closed once ReadPng returns, so every check runs on the returned image alone.
    ImagePtr image = ReadPng(file);
    std::fclose(file);
    return image;
  }
  ImagePtr WriteAndRead(const PngSpec& spec) {
    // Every case overwrites the same page.png.
    const auto path = dir_ / "page.png";
    EXPECT_TRUE(WritePngFile(path, spec));
    return ReadFile(path);
  }
  testing::TempDir dir_;
};

// The reader's palette is compared in full, so expected palettes are padded with default entries
// to 16 or 256.
Palette Padded(Palette p, std::size_t n) {
  p.resize(n, Rgb{});
  return p;
}

// Entry k is (k, k, k), the palette expected for every grey source read as 8 bits.
Palette Greys() {
  Palette p;
  for (int k = 0; k < 256; ++k) p.push_back({static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k)});
  return p;
}

struct Case {
  const char* name;
  PngSpec spec;
  int bits;
  Palette palette;
  Rows rows;
};

std::vector<Case> Cases() {
  const Palette three{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // 2-bit grey 0x1B holds samples 0, 1, 2, 3, which expand to 0, 85, 170, 255. 2-bit palette 0x24
  // holds indices 0, 2, 1, 0. 16-bit grey 0x12FF and 0xAB01 keep 0x12 and 0xAB.
  return {
      {"1-bit palette", {.width = 9, .height = 1, .bitDepth = 1, .colourType = PNG_COLOR_TYPE_PALETTE,
                         .rows = {{0xA5, 0x80}}, .palette = {three[0], three[1]}},
       1, {three[0], three[1]}, {{0xA5, 0x80}}},
      {"2-bit palette becomes 8 bits", {.width = 4, .height = 1, .bitDepth = 2, .colourType = PNG_COLOR_TYPE_PALETTE,
                                        .rows = {{0x24}}, .palette = three},
       8, Padded(three, 256), {{0, 2, 1, 0}}},
      {"4-bit palette", {.width = 3, .height = 1, .bitDepth = 4, .colourType = PNG_COLOR_TYPE_PALETTE,
                         .rows = {{0x21, 0x00}}, .palette = three},
       4, Padded(three, 16), {{0x21, 0x00}}},
      {"8-bit palette", {.width = 2, .height = 2, .colourType = PNG_COLOR_TYPE_PALETTE, .rows = {{2, 0}, {1, 1}},
                         .palette = three},
       8, Padded(three, 256), {{2, 0}, {1, 1}}},
      {"1-bit grey", {.width = 3, .height = 1, .bitDepth = 1, .colourType = PNG_COLOR_TYPE_GRAY, .rows = {{0xA0}}},
       1, {{0, 0, 0}, {255, 255, 255}}, {{0xA0}}},
      {"2-bit grey becomes 8 bits", {.width = 4, .height = 1, .bitDepth = 2, .colourType = PNG_COLOR_TYPE_GRAY,
                                     .rows = {{0x1B}}},
       8, Greys(), {{0, 85, 170, 255}}},
      {"8-bit grey", {.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_GRAY, .rows = {{7, 250}}},
       8, Greys(), {{7, 250}}},
      {"16-bit grey keeps the high byte", {.width = 2, .height = 1, .bitDepth = 16, .colourType = PNG_COLOR_TYPE_GRAY,
                                           .rows = {{0x12, 0xFF, 0xAB, 0x01}}},
       8, Greys(), {{0x12, 0xAB}}},
      {"grey with alpha: alpha dropped", {.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_GRAY_ALPHA,
                                          .rows = {{7, 0, 250, 128}}},
       8, Greys(), {{7, 250}}},
      {"RGB", {.width = 2, .height = 1, .rows = {{1, 2, 3, 4, 5, 6}}}, 24, {}, {{1, 2, 3, 4, 5, 6}}},
      {"16-bit RGB keeps the high bytes", {.width = 1, .height = 1, .bitDepth = 16,
                                           .rows = {{0x10, 0x01, 0x20, 0x02, 0x30, 0x03}}},
       24, {}, {{0x10, 0x20, 0x30}}},
      {"RGBA: alpha dropped, nothing composited", {.width = 2, .height = 1, .colourType = PNG_COLOR_TYPE_RGBA,
                                                   .rows = {{1, 2, 3, 0, 4, 5, 6, 255}}},
       24, {}, {{1, 2, 3, 4, 5, 6}}},
  };
}

TEST_F(PngReaderTest, ReadsEveryColourTypeToTheExactPixels) {
  for (const Case& c : Cases()) {
    // Names the failing case in each message, since all cases share one test.
    SCOPED_TRACE(c.name);
    ImagePtr image = WriteAndRead(c.spec);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format().bitsPerPixel, c.bits);
    EXPECT_EQ(image->format().palette, c.palette);
    EXPECT_EQ(ReadAllRows(*image), c.rows);
  }
}

// Narrow pictures leave some of the seven passes empty; the largest one
// spans more than one block of rows in memory.
TEST_F(PngReaderTest, InterlacedPicturesComeOutInRowOrder) {
  // 1 x 1 and 1 x 9 leave several passes without pixels. 700 x 600 is the large case.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {1, 9}, {4, 3}, {9, 11}, {700, 600}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    PngSpec spec{.width = width, .height = height, .interlaced = true};
    for (std::uint32_t y = 0; y < spec.height; ++y) {
      std::vector<std::uint8_t> row;
      // Each pixel is x, y and x*y (all wrapping at 256), so a pixel that lands in the wrong row
      // or column shows in its values.
      for (std::uint32_t x = 0; x < spec.width; ++x) {
        row.insert(row.end(),
                   {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x * y)});
      }
      spec.rows.push_back(row);
    }
    ImagePtr image = WriteAndRead(spec);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ReadAllRows(*image), spec.rows);
  }
}

TEST_F(PngReaderTest, ResolutionComesFromPixelsPerMetre) {
  // 11811 pixels per metre is 11811 * 0.0254 = 299.9994 dots per inch, read as 300.
  PngSpec spec{.rows = {{1, 2, 3}}, .pixelsPerMetre = 11811};
  ImagePtr image = WriteAndRead(spec);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format().xDpi, 300);
  EXPECT_EQ(image->format().yDpi, 300);
  spec.pixelsPerMetre.reset();
  // Without pHYs the resolution stays 0.
  image = WriteAndRead(spec);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format().xDpi, 0);
}

TEST_F(PngReaderTest, BrokenFilesFailCleanly) {
  PngSpec spec{.width = 64, .height = 64};
  for (int y = 0; y < 64; ++y) {
    std::vector<std::uint8_t> row(64 * 3);
    // The pattern x*7 + y*13 keeps the image data from packing into a few bytes, so byte 60 and
    // the file's midpoint fall inside it.
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<std::uint8_t>(x * 7 + static_cast<std::size_t>(y) * 13);
    spec.rows.push_back(row);
  }
  ASSERT_TRUE(WritePngFile(dir_ / "whole.png", spec));
  const std::string bytes = testing::ReadFileBytes(dir_ / "whole.png");
  std::string badCrc = bytes;
  badCrc[60] = static_cast<char>(badCrc[60] ^ 0x55);  // inside the image data: its CRC fails
  // Only a null result is checked. Following Read, the empty file and the x's fail the signature
  // test, the two short files run out under libpng, and the flipped byte fails its chunk's CRC.
  const std::pair<const char*, std::string> broken[] = {
      {"empty", ""},
      {"signature only", bytes.substr(0, 8)},
      {"cut in the image data", bytes.substr(0, bytes.size() / 2)},
      {"damaged image data", badCrc},
      {"not a PNG", std::string(100, 'x')},
  };
  for (const auto& [name, content] : broken) {
    SCOPED_TRACE(name);
    testing::WriteFileBytes(dir_ / "broken.png", content);
    EXPECT_EQ(ReadFile(dir_ / "broken.png"), nullptr);
  }
}

}  // namespace
}  // namespace ostrel::imaging
