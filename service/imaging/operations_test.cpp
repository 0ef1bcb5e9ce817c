/*
 * Tests the row operations on small in-memory images built by MakeImage, checking the pixels read
 * back, the new depth and palette, and that resolution, JPEG quality and TIFF compression pass
 * through. Each operation takes ownership of its source and is read back row by row with
 * ReadAllRows. FailingImage checks that a row that cannot be read fails through every operation.
 */
#include "service/imaging/operations.h"

#include <gtest/gtest.h>

#include <vector>

#include "service/imaging/reader_test_support.h"

namespace ostrel::imaging {
namespace {

using testing::ReadAllRows;
using testing::Rows;

// Width comes from the first row's byte count: 3 bytes per pixel at 24 bits, otherwise
// bytes*8/bits, so a 2-byte row at 4 bits is 4 pixels wide. Below 24 bits the palette is resized
// to 2^bits entries, padding with default-constructed entries or cutting longer ones. The fixed
// 300/600 dpi, quality 42 and compression 5 are the values ExpectTravellingValuesKept looks for.
std::unique_ptr<MemoryImage> MakeImage(int bits, const Rows& rows, Palette palette = {}) {
  ImageFormat f;
  f.height = static_cast<std::int32_t>(rows.size());
  f.width = static_cast<std::int32_t>(bits == 24 ? rows[0].size() / 3 : rows[0].size() * 8 / static_cast<std::size_t>(bits));
  f.bitsPerPixel = bits;
  if (bits < 24) palette.resize(std::size_t{1} << bits);
  f.palette = std::move(palette);
  f.xDpi = 300;
  f.yDpi = 600;
  f.jpegQuality = 42;
  f.tiffCompression = 5;
  auto image = std::make_unique<MemoryImage>(f);
  for (std::int32_t y = 0; y < f.height; ++y) std::copy(rows[y].begin(), rows[y].end(), image->Row(y));
  return image;
}

// Rows that stop being readable, like a page file that has gone.
class FailingImage final : public Image {
 public:
  explicit FailingImage(int bits) : Image(Format(bits)) {}
  // Every row fails, whatever its index, so an operation on top of it must pass false on rather
  // than make up pixels.
  bool ReadRow(std::int32_t, std::uint8_t*) override { return false; }

 private:
  // A 4 x 2 image of the given depth with a palette sized to that depth, so each operation accepts
  // it as a source.
  static ImageFormat Format(int bits) {
    ImageFormat f;
    f.width = 4;
    f.height = 2;
    f.bitsPerPixel = bits;
    if (bits < 24) f.palette.resize(std::size_t{1} << bits);
    return f;
  }
};

void ExpectTravellingValuesKept(const Image& image) {
  EXPECT_EQ(image.format().xDpi, 300);
  EXPECT_EQ(image.format().yDpi, 600);
  EXPECT_EQ(image.format().jpegQuality, 42);
  EXPECT_EQ(image.format().tiffCompression, 5);
}

TEST(FlipVerticalTest, ReversesTheRowsAndKeepsTheRest) {
  const Palette palette{{1, 2, 3}, {4, 5, 6}};
  ImagePtr image = FlipVertical(MakeImage(8, {{1, 2}, {3, 4}, {5, 6}}, palette));
  EXPECT_EQ(ReadAllRows(*image), (Rows{{5, 6}, {3, 4}, {1, 2}}));
  EXPECT_EQ(image->format().bitsPerPixel, 8);
  EXPECT_EQ(image->format().palette[1], (Rgb{4, 5, 6}));
  ExpectTravellingValuesKept(*image);
  std::uint8_t row[2];
  EXPECT_FALSE(image->ReadRow(3, row));
  // Row 3 is one past the last of the three rows and -1 is before the first, so neither may map to
  // a source row.
  EXPECT_FALSE(image->ReadRow(-1, row));
  // Twice is the original.
  EXPECT_EQ(ReadAllRows(*FlipVertical(std::move(image))), (Rows{{1, 2}, {3, 4}, {5, 6}}));
}

TEST(ReduceToBlackWhiteTest, TakesTheNearerOfBlackAndWhite) {
  // Colours whose channels add up to 383 or more are nearer to white.
  const std::vector<std::pair<Rgb, int>> table = {
      {{0, 0, 0}, 0},       {{255, 255, 255}, 1}, {{127, 127, 127}, 0}, {{128, 128, 128}, 1},
      {{127, 127, 128}, 0}, {{127, 128, 128}, 1}, {{255, 0, 0}, 0},     {{255, 255, 0}, 1},
  };
  std::vector<std::uint8_t> row;
  // The eight colours become one 24-bit row of eight pixels, so the black-and-white result is a
  // single byte.
  for (const auto& [c, bit] : table) row.insert(row.end(), {c.red, c.green, c.blue});
  ImagePtr image = ReduceToBlackWhite(MakeImage(24, {row}));
  EXPECT_EQ(image->format().bitsPerPixel, 1);
  EXPECT_EQ(image->format().palette, (Palette{{0, 0, 0}, {255, 255, 255}}));
  ExpectTravellingValuesKept(*image);
  std::uint8_t expected = 0;
  // The first pixel takes the most significant bit; the table's bits 0 1 0 1 0 1 0 1 give 0x55.
  for (std::size_t x = 0; x < table.size(); ++x) expected |= static_cast<std::uint8_t>(table[x].second << (7 - x));
  EXPECT_EQ(ReadAllRows(*image), (Rows{{expected}}));
}

// Indexed sources are judged by their palette colour, not their index, so the same index can give
// black in one image and white in another.
TEST(ReduceToBlackWhiteTest, MapsIndexedImagesThroughTheirPalette) {
  // 1 bit with white at index 0: every bit flips.
  EXPECT_EQ(ReadAllRows(*ReduceToBlackWhite(MakeImage(1, {{0xF0}}, {{255, 255, 255}, {0, 0, 0}}))), (Rows{{0x0F}}));
  // 4 bits, indices 0 1 2 1 1 0 0 0: 0 (127 grey) black, 1 (128 grey) white,
  // 2 (an unset entry) black.
  EXPECT_EQ(ReadAllRows(*ReduceToBlackWhite(MakeImage(4, {{0x01, 0x21, 0x10, 0x00}}, {{127, 127, 127}, {128, 128, 128}}))),
            (Rows{{0x58}}));
  // 8 bits: light grey white, dark grey black.
  EXPECT_EQ(ReadAllRows(*ReduceToBlackWhite(MakeImage(8, {{0, 1, 1, 0, 0, 0, 0, 1}}, {{200, 200, 200}, {20, 20, 20}}))),
            (Rows{{0x9E}}));
}

TEST(ReduceToBlackWhiteTest, OneBitRowsForEveryPaletteKeepTheirPaddingClear) {
  // 11 pixels: 1 0 1 1 0 0 1 0 | 1 1 0, then five padding bits set in the
  // source that must not reach the output.
  const Rows source{{0xB2, 0xDF}};
  struct Case {
    Palette palette;
    Rows expected;
  };
  const Case cases[] = {
      {{{0, 0, 0}, {255, 255, 255}}, {{0xB2, 0xC0}}},      // black/white: as is
      {{{255, 255, 255}, {0, 0, 0}}, {{0x4D, 0x20}}},      // white/black: inverted
      {{{10, 10, 10}, {100, 100, 100}}, {{0x00, 0x00}}},   // both dark
      {{{128, 128, 128}, {200, 0, 255}}, {{0xFF, 0xE0}}},  // both light
  };
  // Built without MakeImage because width 11 is not a whole number of bytes. The source's second
  // byte 0xDF has its low five bits set, and every expected second byte has them clear.
  for (const Case& c : cases) {
    ImageFormat f;
    f.width = 11;
    f.height = 1;
    f.bitsPerPixel = 1;
    f.palette = c.palette;
    auto image = std::make_unique<MemoryImage>(f);
    std::copy(source[0].begin(), source[0].end(), image->Row(0));
    EXPECT_EQ(ReadAllRows(*ReduceToBlackWhite(std::move(image))), c.expected);
  }
}

TEST(ReduceToPaletteTest, TakesTheNearestEntryAndTheLowerIndexOnATie) {
  const Palette palette{{10, 10, 10}, {20, 20, 20}, {200, 0, 0}, {10, 10, 10}};
  // Pixels (15,15,15), (16,15,15), (10,10,10), (250,0,0), (0,0,0). The first is 75 from both
  // greys, so the lower index 0 wins. The second is 86 from entry 0 and 66 from entry 1. The third
  // ties entries 0 and 3 at 0 and takes 0.
  const Rows rows = {{15, 15, 15, 16, 15, 15, 10, 10, 10, 250, 0, 0, 0, 0, 0}};
  ImagePtr image = ReduceToPalette(MakeImage(24, rows), palette);
  EXPECT_EQ(image->format().bitsPerPixel, 8);
  ASSERT_EQ(image->format().palette.size(), 256u);
  EXPECT_EQ(image->format().palette[2], (Rgb{200, 0, 0}));
  EXPECT_EQ(image->format().palette[4], (Rgb{0, 0, 0}));
  ExpectTravellingValuesKept(*image);
  // (0, 0, 0) is nearest to the black padding, first at index 4.
  EXPECT_EQ(ReadAllRows(*image), (Rows{{0, 1, 0, 2, 4}}));
}

TEST(ReduceToPaletteTest, MapsEightBitImagesAndLeavesSmallerOnesAlone) {
  const Palette palette{{0, 0, 0}, {255, 255, 255}};
  ImagePtr grey = ReduceToPalette(MakeImage(8, {{0, 1, 2}}, {{250, 250, 250}, {5, 5, 5}, {128, 128, 128}}), palette);
  // 128 grey lies 3*127^2 = 48387 from white and 3*128^2 = 49152 from black, so it maps to white.
  EXPECT_EQ(ReadAllRows(*grey), (Rows{{1, 0, 1}}));

  // At 1 and 4 bits the source object itself comes back, compared by pointer, with no wrapper
  // around it.
  for (int bits : {1, 4}) {
    ImagePtr image = MakeImage(bits, {{0x12}});
    Image* before = image.get();
    ImagePtr after = ReduceToPalette(std::move(image), palette);
    EXPECT_EQ(after.get(), before) << bits;
  }
}

TEST(RaiseTo24Test, StoresEveryPixelsColour) {
  const Palette palette{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // 0x40 sets only the second of eight 1-bit pixels, so index 1 appears once and index 0 seven
  // times. Index 2 is never reached.
  EXPECT_EQ(ReadAllRows(*RaiseTo24(MakeImage(1, {{0x40}}, palette))),
            (Rows{{1, 2, 3, 4, 5, 6, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}}));
  EXPECT_EQ(ReadAllRows(*RaiseTo24(MakeImage(4, {{0x21}}, palette))), (Rows{{7, 8, 9, 4, 5, 6}}));
  ImagePtr image = RaiseTo24(MakeImage(8, {{2, 0}, {1, 1}}, palette));
  EXPECT_EQ(image->format().bitsPerPixel, 24);
  EXPECT_TRUE(image->format().palette.empty());
  ExpectTravellingValuesKept(*image);
  EXPECT_EQ(ReadAllRows(*image), (Rows{{7, 8, 9, 1, 2, 3}, {4, 5, 6, 4, 5, 6}}));

  ImagePtr colour = MakeImage(24, {{1, 2, 3}});
  Image* before = colour.get();
  // A 24-bit source comes back as the same object.
  EXPECT_EQ(RaiseTo24(std::move(colour)).get(), before);
}

TEST(OperationsTest, ARowThatCannotBeReadFailsThroughEveryOperation) {
  // 64 bytes covers the widest row FailingImage has, 12 bytes at 24 bits.
  std::vector<std::uint8_t> row(64);
  EXPECT_FALSE(FlipVertical(std::make_unique<FailingImage>(24))->ReadRow(0, row.data()));
  EXPECT_FALSE(ReduceToBlackWhite(std::make_unique<FailingImage>(24))->ReadRow(0, row.data()));
  // ReduceToPalette is tried at 24 and at 8 bits, since both depths are converted rather than
  // returned unchanged.
  EXPECT_FALSE(ReduceToPalette(std::make_unique<FailingImage>(24), {{1, 1, 1}})->ReadRow(0, row.data()));
  EXPECT_FALSE(ReduceToPalette(std::make_unique<FailingImage>(8), {{1, 1, 1}})->ReadRow(0, row.data()));
  EXPECT_FALSE(RaiseTo24(std::make_unique<FailingImage>(4))->ReadRow(0, row.data()));
}

}  // namespace
}  // namespace ostrel::imaging
