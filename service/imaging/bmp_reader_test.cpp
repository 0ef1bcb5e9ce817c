/*
 * Builds bitmap files byte by byte from a spec, writes each to a fresh temporary file and checks
 * what ReadBmp makes of it. Table-driven cases cover the accepted forms down to the exact output
 * bytes. Further tests cover rows read in any order, a file shortened after loading, resolution
 * rounding, both run-length depths, banded run-length decoding read in several orders, and a list
 * of malformed files that must all give nullptr. BuildBmp writes the file header, information
 * header, masks, colour table and pixels in that order, and Load numbers each file so that
 * lastPath can name the one just written.
 */
#include "service/imaging/bmp_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "service/imaging/reader_test_support.h"
#include "test_support/temp_dir.h"

// Cases name only the fields they set; the others keep their defaults.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace ostrel::imaging {
namespace {

using testing::ByteBuilder;
using testing::ReadAllRows;
using testing::Rows;

// The parts of a bitmap file, written in the order the format lays them out.
struct BmpSpec {
  bool fileHeader = true;
  std::uint32_t infoSize = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  int bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colourCount = 0;  // the header's count of colours used
  Palette table;                  // the colour table as stored
  std::array<std::uint32_t, 3> masks{};
  std::int32_t xPpm = 0;
  std::int32_t yPpm = 0;
  std::string pixels;
  // Left empty, the file header's offset points just past the colour table, where the pixels are
  // written; setting it lets a case point elsewhere, such as past the end of the file.
  std::optional<std::uint32_t> pixelOffset;  // overrides the file header's field
};

// Fields the spec does not hold get fixed values: one plane, an image size equal to the pixel
// string's length and a zero final 40-byte field.
std::string BuildBmp(const BmpSpec& s) {
  ByteBuilder info;
  if (s.infoSize == 12) {
    // The 12-byte form stores width and height as 16-bit fields and has no compression, masks,
    // resolution or colour count.
    info.U32(12).U16(static_cast<std::uint32_t>(s.width)).U16(static_cast<std::uint32_t>(s.height)).U16(1).U16(s.bits);
  } else {
    info.U32(s.infoSize).I32(s.width).I32(s.height).U16(1).U16(s.bits).U32(s.compression);
    info.U32(static_cast<std::uint32_t>(s.pixels.size())).I32(s.xPpm).I32(s.yPpm).U32(s.colourCount).U32(0);
    // Headers of 52 bytes or more carry the red, green and blue masks at bytes 40 to 51, where the
    // reader takes them from; the rest up to infoSize is zeros.
    if (s.infoSize >= 52) info.U32(s.masks[0]).U32(s.masks[1]).U32(s.masks[2]);
    if (info.size() < s.infoSize) info.Zeros(s.infoSize - info.size());
    // A 40-byte header with bit fields keeps its three masks after the header, before the colour
    // table, so the reader moves the table start on by 12 bytes.
    if (s.infoSize == 40 && s.compression == 3) info.U32(s.masks[0]).U32(s.masks[1]).U32(s.masks[2]);
  }
  // Entries are stored blue, green, red, with a fourth zero byte except in the 12-byte form.
  for (const Rgb& c : s.table) {
    info.U8(c.blue).U8(c.green).U8(c.red);
    if (s.infoSize != 12) info.U8(0);
  }
  ByteBuilder file;
  if (s.fileHeader) {
    // info already holds masks and table, so 14 plus its size is the first pixel byte: for a
    // 40-byte header and two 4-byte entries, 14 + 40 + 8 = 62.
    const auto offset = static_cast<std::uint32_t>(14 + info.size());
    file.Bytes({'B', 'M'}).U32(static_cast<std::uint32_t>(14 + info.size() + s.pixels.size())).U32(0);
    file.U32(s.pixelOffset.value_or(offset));
  }
  return file.Append(info.str()).Append(s.pixels).str();
}

// Packs the given byte values, in order, into a string.
std::string Px(std::initializer_list<int> bytes) { return ByteBuilder().Bytes(bytes).str(); }

class BmpReaderTest : public ::testing::Test {
 protected:
  // Each call writes a new file, page0, page1 and so on, so earlier files stay in place while
  // their images keep them open.
  ImagePtr Load(const std::string& bytes) {
    const auto path = dir_ / ("page" + std::to_string(counter_++));
    testing::WriteFileBytes(path, bytes);
    return ReadBmp(std::unique_ptr<std::FILE, FileCloser>(testing::OpenForReading(path)));
  }
  // Only meaningful after a Load: it names the file the most recent call wrote.
  std::filesystem::path lastPath() const { return dir_ / ("page" + std::to_string(counter_ - 1)); }

  testing::TempDir dir_;
  int counter_ = 0;
};

struct FormCase {
  const char* name;
  BmpSpec spec;
  int bits;
  // Indexed images expect 2^bits entries, because the reader fills the entries the table lacks
  // with zero colours.
  Palette palette;  // expected for indexed images (padded)
  Rows rows;        // top row first
};

// A table of 3 entries at 4 bits thus compares against 16 entries, the last 13 zero.
Palette Padded(Palette p, int bits) {
  p.resize(std::size_t{1} << bits, Rgb{});
  return p;
}

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

std::vector<FormCase> FormCases() {
  std::vector<FormCase> cases;
  // 2 x 2, 24 bits: top row red, green; bottom row blue, white.
  const std::string bottomUp24 = Px({255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0});
  // The same picture stored top-down: red, green first, then blue, white, each row padded to the
  // 8-byte stride.
  const std::string topDown24 = Px({0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0});
  const Rows picture24 = {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 255, 255}};
  cases.push_back({"24 bits bottom-up", {.width = 2, .height = 2, .pixels = bottomUp24}, 24, {}, picture24});
  cases.push_back({"24 bits top-down", {.width = 2, .height = -2, .pixels = topDown24}, 24, {}, picture24});
  // With an 8-byte stride and 6 bytes of pixels a row, the reader needs 8 + 6 = 14 bytes, so
  // dropping the last row's two padding bytes still loads.
  cases.push_back({"24 bits, last row without its padding",
                   {.width = 2, .height = 2, .pixels = bottomUp24.substr(0, 14)}, 24, {}, picture24});
  cases.push_back({"bare 24 bits", {.fileHeader = false, .width = 2, .height = 2, .pixels = bottomUp24}, 24, {},
                   picture24});
  // Width 10 at 1 bit uses 2 bytes of a 4-byte stride; the top row is the second stored, and in
  // the bottom row 0x7F keeps only its first two bits, 01, so becomes 0x40.
  cases.push_back({"1 bit",
                   {.width = 10, .height = 2, .bits = 1, .table = {kRed, kBlue},
                    .pixels = Px({0xFF, 0x7F, 0, 0, 0xA5, 0xC0, 0, 0})},
                   1, {kRed, kBlue}, {{0xA5, 0xC0}, {0xFF, 0x40}}});  // bits past the width cleared
  // Only 3 entries are stored, as colourCount says; the fourth nibble, 0xF, lies past the third
  // pixel and is cleared, so 0x0F becomes 0x00.
  cases.push_back({"4 bits, 3 colours in the table",
                   {.width = 3, .height = 1, .bits = 4, .colourCount = 3, .table = {kRed, kGreen, kBlue},
                    .pixels = Px({0x12, 0x0F, 0, 0})},
                   4, Padded({kRed, kGreen, kBlue}, 4), {{0x12, 0x00}}});
  cases.push_back({"8 bits, 2 colours in the table",
                   {.width = 3, .height = 2, .bits = 8, .colourCount = 2, .table = {kWhite, kGreen},
                    .pixels = Px({1, 0, 1, 0, 0, 1, 0, 0})},
                   8, Padded({kWhite, kGreen}, 8), {{0, 1, 0}, {1, 0, 1}}});
  // With no file header the reader finds the pixels after 40 header bytes and two 4-byte entries,
  // 48 bytes into the file.
  cases.push_back({"bare 8 bits: pixels right after the table",
                   {.fileHeader = false, .width = 2, .height = 1, .bits = 8, .colourCount = 2,
                    .table = {kWhite, kGreen}, .pixels = Px({1, 0, 0, 0})},
                   8, Padded({kWhite, kGreen}, 8), {{1, 0}}});
  // Nine pixels at 1 bit span two bytes; the 12-byte form has no colour count, so the table holds
  // the depth's full two 3-byte entries.
  cases.push_back({"12-byte header, 3-byte colour entries",
                   {.infoSize = 12, .width = 9, .height = 1, .bits = 1, .table = {kGreen, kWhite},
                    .pixels = Px({0x81, 0x80, 0, 0})},
                   1, {kGreen, kWhite}, {{0x81, 0x80}}});
  // At 24 bits the 12-byte form has no colour table, so pixels start at byte 12, each stored blue
  // first and each row padded to 4 bytes.
  cases.push_back({"bare 12-byte header, 24 bits",
                   {.fileHeader = false, .infoSize = 12, .width = 1, .height = 2, .bits = 24,
                    .pixels = Px({1, 2, 3, 0, 4, 5, 6, 0})},
                   24, {}, {{6, 5, 4}, {3, 2, 1}}});
  // 16 bits: 5-5-5 without masks; v of 31 is 255, 16 is 132 (16 * 255 / 31 rounded).
  cases.push_back({"16 bits 5-5-5",
                   {.width = 4, .height = 1, .bits = 16, .pixels = Px({0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x10, 0x42})},
                   24, {}, {{255, 0, 0, 0, 255, 0, 0, 0, 255, 132, 132, 132}}});
  // The masks go after a 40-byte header but inside 108- and 124-byte ones, and each must give the
  // same rows. Green 0x0020 is 1 of 63 and rounds to (255 + 31) / 63 = 4; blue 1 of 31 gives (255
  // + 15) / 31 = 8.
  for (std::uint32_t infoSize : {40u, 108u, 124u}) {
    FormCase c{"16 bits 5-6-5 bit fields",
               {.infoSize = infoSize, .width = 3, .height = 1, .bits = 16, .compression = 3,
                .masks = {0xF800, 0x07E0, 0x001F}, .pixels = Px({0x00, 0xF8, 0x20, 0x00, 0x01, 0x00, 0, 0})},
               24, {}, {{255, 0, 0, 0, 4, 0, 0, 0, 8}}};
    cases.push_back(c);
  }
  // The fourth byte of each pixel (99, then 4) is dropped, and blue, green, red becomes red,
  // green, blue.
  cases.push_back({"32 bits", {.width = 2, .height = 1, .bits = 32, .pixels = Px({10, 20, 30, 99, 1, 2, 3, 4})},
                   24, {}, {{30, 20, 10, 3, 2, 1}}});
  // These masks would put red in the low byte, but at 32 bits the reader ignores masks, so the
  // output matches the plain case.
  cases.push_back({"32 bits marked as bit fields: still blue, green, red",
                   {.width = 2, .height = 1, .bits = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000},
                    .pixels = Px({10, 20, 30, 99, 1, 2, 3, 4})},
                   24, {}, {{30, 20, 10, 3, 2, 1}}});
  cases.push_back({"32 bits, 124-byte header",
                   {.infoSize = 124, .width = 1, .height = -2, .bits = 32, .compression = 3,
                    .masks = {0xFF0000, 0xFF00, 0xFF}, .pixels = Px({10, 20, 30, 0, 40, 50, 60, 0})},
                   24, {}, {{30, 20, 10}, {60, 50, 40}}});
  return cases;
}

// Each case must load and report the absolute height, the output depth (24 for 16 and 32 bits),
// the padded palette and exactly the expected rows.
TEST_F(BmpReaderTest, ReadsEveryFormToTheExactPixels) {
  for (const FormCase& c : FormCases()) {
    SCOPED_TRACE(c.name);
    ImagePtr image = Load(BuildBmp(c.spec));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format().width, c.spec.width);
    EXPECT_EQ(image->format().height, c.spec.height < 0 ? -c.spec.height : c.spec.height);
    EXPECT_EQ(image->format().bitsPerPixel, c.bits);
    EXPECT_EQ(image->format().palette, c.palette);
    EXPECT_EQ(ReadAllRows(*image), c.rows);
  }
}

// Stored bottom-up, the values 1, 2, 3 put 3 at y = 0, so each y read in mixed order must give 3 -
// y; the cast checks that the rows are not held in a MemoryImage.
TEST_F(BmpReaderTest, UncompressedRowsAreReadFromTheFileInAnyOrder) {
  BmpSpec spec{.width = 1, .height = 3, .bits = 8, .colourCount = 1, .table = {kWhite},
               .pixels = Px({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0})};
  ImagePtr image = Load(BuildBmp(spec));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(dynamic_cast<MemoryImage*>(image.get()), nullptr);
  std::uint8_t v = 0;
  for (std::int32_t y : {2, 0, 1, 1, 2}) {
    ASSERT_TRUE(image->ReadRow(y, &v));
    EXPECT_EQ(v, 3 - y);
  }
  EXPECT_FALSE(image->ReadRow(3, &v));
  EXPECT_FALSE(image->ReadRow(-1, &v));
}

TEST_F(BmpReaderTest, RowsOfAFileCutShortAfterLoadingFailToRead) {
  // Rows larger than the stream's buffer, so that reads reach the file.
  const std::int32_t width = 4000;
  BmpSpec spec{.width = width, .height = 3, .bits = 24, .pixels = std::string(3 * 12000, '\x11')};
  const std::string bytes = BuildBmp(spec);
  ImagePtr image = Load(bytes);
  ASSERT_NE(image, nullptr);
  // Cutting two 12,000-byte rows leaves only the first stored row, which is y = 2 of a bottom-up
  // picture; reads of y = 1 and y = 0 reach the end of the file.
  std::filesystem::resize_file(lastPath(), bytes.size() - 2 * 12000);
  std::vector<std::uint8_t> row(image->rowBytes());
  EXPECT_TRUE(image->ReadRow(2, row.data()));  // the first row of the file is still there
  EXPECT_FALSE(image->ReadRow(1, row.data()));
  EXPECT_FALSE(image->ReadRow(0, row.data()));
}

TEST_F(BmpReaderTest, ResolutionIsRoundedFromPixelsPerMetre) {
  // Worked values: 3780 * 254 + 5000 = 965,120, which divides to 96; -20 * 254 + 5000 = -80, which
  // rounds down to -1, while -19 gives +174 and so 0.
  const std::pair<std::int32_t, std::int32_t> table[] = {
      {0, 0}, {19, 0}, {20, 1}, {3780, 96}, {5905, 150}, {11811, 300}, {-19, 0}, {-20, -1}, {-3780, -96},
      {INT32_MAX, 54546085}, {INT32_MIN, -54546085}};
  for (const auto& [ppm, dpi] : table) EXPECT_EQ(DpiFromPixelsPerMetre(ppm), dpi) << ppm;

  // 23622 ppm gives (5,999,988 + 5000) / 10,000 = 600.
  ImagePtr image = Load(BuildBmp({.xPpm = 11811, .yPpm = 23622, .pixels = Px({1, 2, 3, 0})}));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format().xDpi, 300);
  EXPECT_EQ(image->format().yDpi, 600);
}

TEST_F(BmpReaderTest, DecodesRle8WithEveryEscape) {
  // Bottom-up, 6 x 3. Row 0 of the file: a run of three 5s, an absolute run
  // of 7, 8, 9 (padded to a word), end of line. Then a delta of (2, 1) to the
  // third row, a run of two 10s, end of bitmap. Skipped pixels stay 0.
  const std::string data = Px({3, 5, 0, 3, 7, 8, 9, 0, 0, 0, 0, 2, 2, 1, 2, 10, 0, 1});
  ImagePtr image = Load(BuildBmp({.width = 6, .height = 3, .bits = 8, .compression = 1, .colourCount = 1,
                                  .table = {kWhite}, .pixels = data}));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ReadAllRows(*image), (Rows{{0, 0, 10, 10, 0, 0}, {0, 0, 0, 0, 0, 0}, {5, 5, 5, 7, 8, 9}}));
}

TEST_F(BmpReaderTest, DecodesRle4RunsAndPaddedAbsoluteRuns) {
  // Top-down. First row: a run of 3 alternating 1 and 2, an absolute run of
  // 3, 4, 5 (two bytes, no pad), end of line. Second row: an absolute run of
  // 5 pixels (three bytes and a pad byte), a run of one A, end of bitmap.
  const std::string data =
      Px({3, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 5, 0x56, 0x78, 0x90, 0, 1, 0xA0, 0, 1});
  ImagePtr image = Load(BuildBmp({.width = 6, .height = -2, .bits = 4, .compression = 2, .colourCount = 1,
                                  .table = {kWhite}, .pixels = data}));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format().bitsPerPixel, 4);
  EXPECT_EQ(ReadAllRows(*image), (Rows{{0x12, 0x13, 0x45}, {0x56, 0x78, 0x9A}}));
}

// An RLE8 picture of three bands of rows, with moves down that cross a band
// boundary and an end of bitmap before the last row, read in file order, in
// reverse and again: every order gives the same rows.
TEST_F(BmpReaderTest, RleRowsComeOutAlikeInAnyOrder) {
  // 4096 one-byte pixels a row give 4 MiB / 4096 = 1024 rows a band, so 2600 rows make bands
  // starting at rows 0, 1024 and 2048.
  const std::int32_t width = 4096, height = 2600;
  Rows fileRows(height, std::vector<std::uint8_t>(width, 0));
  ByteBuilder data;
  for (std::int32_t row = 0; row < height;) {
    // The data ends at row 2590, so rows 2591 to 2599 must come back as 0.
    if (row == 2590) {  // two pixels, then the end of the bitmap
      data.Bytes({2, 9, 0, 1});
      fileRows[row][0] = fileRows[row][1] = 9;
      break;
    }
    // Rows 300, 1000, 1700 and 2400 move down 150 rows, leaving zeros between. The move from 1000
    // reaches 1150, past 1024, so band 1's recorded start is the position after the move, and its
    // rows 1024 to 1149 stay 0.
    if (row % 700 == 300) {  // right 5 and down 150, a run of three 7s, end of line
      data.Bytes({0, 2, 5, 150, 3, 7, 0, 0});
      row += 150;
      for (int x = 5; x < 8; ++x) fileRows[row][x] = 7;
      ++row;
      continue;
    }
    // A run covers at most 255 pixels, so a row is 16 runs of 255 and one of 16; the value changes
    // with the run and the row, so a row taken from the wrong place would not match.
    for (std::int32_t x = 0, k = 0; x < width; ++k) {
      const int n = std::min(255, width - x);
      const int value = (row * 3 + k) % 256;
      data.Bytes({n, value});
      for (int i = 0; i < n; ++i) fileRows[row][x + i] = static_cast<std::uint8_t>(value);
      x += n;
    }
    data.Bytes({0, 0});
    ++row;
  }

  // For bottom-up files, reading y in order walks the file backwards, so the forward, reverse and
  // forward passes decode bands in both directions and again after a change of direction.
  for (const bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    ImagePtr image = Load(BuildBmp({.width = width, .height = topDown ? -height : height, .bits = 8,
                                    .compression = 1, .colourCount = 1, .table = {kWhite}, .pixels = data.str()}));
    ASSERT_NE(image, nullptr);
    auto expected = [&](std::int32_t y) { return fileRows[static_cast<std::size_t>(topDown ? y : height - 1 - y)]; };
    std::vector<std::uint8_t> row(width);
    for (const bool reverse : {false, true, false}) {
      for (std::int32_t i = 0; i < height; ++i) {
        const std::int32_t y = reverse ? height - 1 - i : i;
        ASSERT_TRUE(image->ReadRow(y, row.data())) << y;
        ASSERT_EQ(row, expected(y)) << y;
      }
    }
  }
}

struct MalformedCase {
  const char* name;
  std::string bytes;
};

std::string Patched(std::string bytes, std::size_t offset, std::initializer_list<int> values) {
  for (int v : values) bytes[offset++] = static_cast<char>(v);
  return bytes;
}

std::vector<MalformedCase> MalformedCases() {
  // A 2 x 2 picture at 24 bits needs 14 pixel bytes and has 16; each case below breaks one thing
  // in this file or builds a small run-length file.
  const BmpSpec valid{.width = 2, .height = 2, .pixels = std::string(16, '\x7F')};
  const std::string good = BuildBmp(valid);
  auto with = [&](auto change) {
    BmpSpec s = valid;
    change(s);
    return BuildBmp(s);
  };
  // An 8-bit RLE8 bitmap of the given size around raw code bytes, with a one-entry table.
  auto rle8 = [](std::int32_t width, std::int32_t height, std::string data) {
    return BuildBmp({.width = width, .height = height, .bits = 8, .compression = 1, .colourCount = 1,
                     .table = {kWhite}, .pixels = std::move(data)});
  };
  // Only the null result is checked, not which failure is reported. "Pixel area one byte short"
  // leaves 13 of the 14 needed bytes; the offset near 4 GiB must not wrap when compared with the
  // file size; 100000 x 100000 is within the RLE width bound but over the pixel limit; "data
  // ending in the picture" stops at row 1 of 2.
  return {
      {"empty file", ""},
      {"signature only", "BM"},
      {"file header only", good.substr(0, 14)},
      {"information header cut short", good.substr(0, 14 + 20)},
      {"unknown header size", Patched(good, 14, {41, 0, 0, 0})},
      {"zero width", with([](BmpSpec& s) { s.width = 0; })},
      {"negative width", with([](BmpSpec& s) { s.width = -2; })},
      {"zero height", with([](BmpSpec& s) { s.height = 0; })},
      {"most negative height", with([](BmpSpec& s) { s.height = INT32_MIN; })},
      {"3 bits per pixel", with([](BmpSpec& s) { s.bits = 3; })},
      {"JPEG compression", with([](BmpSpec& s) { s.compression = 4; })},
      {"RLE8 with 4 bits", with([](BmpSpec& s) { s.bits = 4; s.compression = 1; })},
      {"bit fields with 24 bits", with([](BmpSpec& s) { s.compression = 3; })},
      {"pixel offset past the end", with([](BmpSpec& s) { s.pixelOffset = 1000; })},
      {"pixel offset near 4 GiB", with([](BmpSpec& s) { s.pixelOffset = 0xFFFFFFF0u; })},
      {"pixel area one byte short", good.substr(0, good.size() - 3)},
      {"colour table bigger than the file",
       BuildBmp({.width = 1, .height = 1, .bits = 8, .colourCount = 200, .table = {kWhite}, .pixels = Px({0, 0, 0, 0})})},
      {"huge width", with([](BmpSpec& s) { s.width = INT32_MAX; })},
      {"huge width and height", with([](BmpSpec& s) { s.width = 65536; s.height = 65536; })},
      {"huge bare 12-byte header", BuildBmp({.fileHeader = false, .infoSize = 12, .width = 65535, .height = 65535, .bits = 24})},
      {"RLE image beyond the size limit", rle8(100000, 100000, Px({0, 1}))},
      {"RLE run past the row", rle8(2, 1, Px({3, 5, 0, 1}))},
      {"RLE absolute run past the row", rle8(2, 1, Px({0, 3, 1, 2, 3, 0, 0, 1}))},
      {"RLE delta right of the picture", rle8(2, 1, Px({0, 2, 5, 0, 0, 1}))},
      {"RLE delta below the picture", rle8(2, 1, Px({0, 2, 0, 5, 0, 1}))},
      {"RLE pixels after the last row", rle8(2, 1, Px({2, 1, 0, 0, 2, 1, 0, 1}))},
      {"RLE data ending in the picture", rle8(2, 2, Px({2, 1, 0, 0}))},
      {"RLE absolute run cut short", rle8(4, 1, Px({0, 4, 1, 2}))},
      {"RLE4 run past the row",
       BuildBmp({.width = 3, .height = 1, .bits = 4, .compression = 2, .colourCount = 1, .table = {kWhite},
                 .pixels = Px({4, 0x11, 0, 1})})},
  };
}

TEST_F(BmpReaderTest, MalformedFilesFailCleanly) {
  for (const MalformedCase& c : MalformedCases()) {
    SCOPED_TRACE(c.name);
    // Load passes no failure pointer, so a case passes on any refusal.
    EXPECT_EQ(Load(c.bytes), nullptr);
  }
}

// A run of two 4s and an end of line reach row 1, equal to the height, so data running out there
// counts as the end of the bitmap and the image loads.
TEST_F(BmpReaderTest, RleDataMayEndAfterTheLastRowWithoutEndOfBitmap) {
  ImagePtr image = Load(BuildBmp({.width = 2, .height = 1, .bits = 8, .compression = 1, .colourCount = 1,
                                  .table = {kWhite}, .pixels = Px({2, 4, 0, 0})}));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ReadAllRows(*image), (Rows{{4, 4}}));
}

}  // namespace
}  // namespace ostrel::imaging
