#include "service/imaging/quantiser.h"

#include <gtest/gtest.h>

#include <vector>

// Cases name only the fields they set; the others keep their defaults.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace ostrel::imaging {
namespace {

const Rgb kBlack{0, 0, 0};

std::unique_ptr<MemoryImage> ColourImage(const std::vector<std::vector<Rgb>>& rows) {
  ImageFormat f;
  f.width = static_cast<std::int32_t>(rows[0].size());
  f.height = static_cast<std::int32_t>(rows.size());
  f.bitsPerPixel = 24;
  auto image = std::make_unique<MemoryImage>(f);
  for (std::int32_t y = 0; y < f.height; ++y) {
    std::uint8_t* out = image->Row(y);
    for (const Rgb& c : rows[static_cast<std::size_t>(y)]) {
      *out++ = c.red;
      *out++ = c.green;
      *out++ = c.blue;
    }
  }
  return image;
}

Palette WithBlackTo256(Palette p) {
  p.resize(256, kBlack);
  return p;
}

TEST(QuantiseOctreeTest, ListsLeavesDepthFirstThenBlack) {
  // At the first level red 200 takes child 4, green child 2, blue child 1.
  auto image = ColourImage({{{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 0, 0}}});
  EXPECT_EQ(QuantiseOctree(*image), WithBlackTo256({{0, 0, 200}, {0, 200, 0}, {200, 0, 0}}));
}

TEST(QuantiseOctreeTest, ColoursDifferingInTheLowestBitShareALeafWithTheRoundedMean) {
  // Bits 7 to 1 decide the leaf, so 10 and 11 fall together.
  const struct {
    std::vector<Rgb> row;
    Rgb mean;
  } table[] = {
      {{{10, 10, 10}, {11, 11, 11}}, {11, 11, 11}},              // 10.5 rounds up
      {{{10, 10, 10}, {10, 10, 10}, {11, 11, 11}}, {10, 10, 10}},  // 10.33
      {{{10, 10, 10}, {11, 11, 11}, {11, 11, 11}}, {11, 11, 11}},  // 10.67
      {{{254, 0, 1}, {255, 1, 0}}, {255, 1, 1}},                  // 254.5, 0.5, 0.5
  };
  for (const auto& c : table) {
    auto image = ColourImage({c.row});
    EXPECT_EQ(QuantiseOctree(*image), WithBlackTo256({c.mean}));
  }
}

TEST(QuantiseOctreeTest, The257thLeafMergesTheNewestDeepestInnerNodes) {
  // Rows 0 and 1: reds 0, 2, ..., 254 with green 0 and green 2: 256 leaves
  // under 64 nodes of depth 6 (red bits 7..2), each holding 4 leaves.
  // Row 2: (0, 4, 0) makes a new depth-6 node and the 257th leaf. The newest
  // depth-6 node (its own, one child) merges first without gain, then the
  // newest before it (reds 252, 254) merges its four leaves: 254 leaves.
  std::vector<std::vector<Rgb>> rows(3);
  for (int i = 0; i < 128; ++i) {
    rows[0].push_back({static_cast<std::uint8_t>(2 * i), 0, 0});
    rows[1].push_back({static_cast<std::uint8_t>(2 * i), 2, 0});
    rows[2].push_back({0, 4, 0});
  }
  auto image = ColourImage(rows);

  Palette expected;
  for (int i = 0; i < 126; ++i) {
    expected.push_back({static_cast<std::uint8_t>(2 * i), 0, 0});
    expected.push_back({static_cast<std::uint8_t>(2 * i), 2, 0});
    if (i == 1) expected.push_back({0, 4, 0});  // bit 2 of green comes before bit 2 of red
  }
  expected.push_back({253, 1, 0});  // mean of (252|254, 0|2, 0)
  EXPECT_EQ(QuantiseOctree(*image), WithBlackTo256(expected));
}

TEST(QuantiseOctreeTest, ManyColoursGiveAtMost256DistinctEntries) {
  std::vector<std::vector<Rgb>> rows(64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      rows[static_cast<std::size_t>(y)].push_back(
          {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), static_cast<std::uint8_t>((x * y) & 0xFF)});
    }
  }
  auto image = ColourImage(rows);
  const Palette palette = QuantiseOctree(*image);
  ASSERT_EQ(palette.size(), 256u);
  // Means of disjoint leaves are distinct colours (apart from trailing black).
  int distinctNonBlack = 0;
  for (std::size_t k = 0; k < palette.size(); ++k) {
    if (palette[k] == kBlack) continue;
    ++distinctNonBlack;
    for (std::size_t j = 0; j < k; ++j) EXPECT_FALSE(palette[j] == palette[k]) << k;
  }
  EXPECT_GT(distinctNonBlack, 200);
}

TEST(QuantiseOctreeTest, IndexedImagesEnterThroughTheirPalette) {
  ImageFormat f;
  f.width = 8;
  f.height = 1;
  f.bitsPerPixel = 1;
  f.palette = {{255, 255, 255}, {0, 0, 100}};
  MemoryImage image(f);
  image.Row(0)[0] = 0x0F;
  EXPECT_EQ(QuantiseOctree(image), WithBlackTo256({{0, 0, 100}, {255, 255, 255}}));
}

class UnreadableImage final : public Image {
 public:
  UnreadableImage() : Image(ImageFormat{.width = 2, .height = 2, .bitsPerPixel = 24}) {}
  bool ReadRow(std::int32_t, std::uint8_t*) override { return false; }
};

TEST(QuantiseOctreeTest, AnUnreadableRowGivesAnEmptyPalette) {
  UnreadableImage image;
  EXPECT_TRUE(QuantiseOctree(image).empty());
}

}  // namespace
}  // namespace ostrel::imaging
