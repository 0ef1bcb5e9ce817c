/*
 * Checks NearestColour against a plain linear search on ties, duplicates, random colours through
 * the cache, a lattice of colours across cell borders, and an empty palette.
 */
#include "service/imaging/nearest_colour.h"

#include <gtest/gtest.h>

#include <random>

namespace ostrel::imaging {
namespace {

// The reference scans every entry up to 256, like the class. The strict less-than keeps the first
// of equally near entries.
std::uint8_t BruteForce(const Palette& palette, Rgb c) {
  int best = 0;
  long bestDistance = -1;
  for (std::size_t k = 0; k < palette.size() && k < 256; ++k) {
    const long dr = c.red - palette[k].red, dg = c.green - palette[k].green, db = c.blue - palette[k].blue;
    const long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(k);
    }
  }
  return static_cast<std::uint8_t>(best);
}

TEST(NearestColourTest, TiesGoToTheLowerIndex) {
  NearestColour twoGreys({{10, 10, 10}, {20, 20, 20}});
  EXPECT_EQ(twoGreys.Find({15, 15, 15}), 0);  // 75 from each
  // Distance is 86 to entry 0 (36 + 25 + 25) and 66 to entry 1 (16 + 25 + 25), so entry 1 wins.
  EXPECT_EQ(twoGreys.Find({16, 15, 15}), 1);
  NearestColour duplicates({{10, 10, 10}, {20, 20, 20}, {15, 15, 15}, {15, 15, 15}});
  // Entries 2 and 3 both match exactly, and index 2 is returned.
  EXPECT_EQ(duplicates.Find({15, 15, 15}), 2);
  EXPECT_EQ(duplicates.Find({17, 16, 16}), 2);
}

TEST(NearestColourTest, CachedAnswersMatchTheFullSearch) {
  // Many colours, repeated, through a cache far smaller than the colour
  // space: every answer must still be the exact nearest entry.
  std::mt19937 random(7);
  Palette palette;
  for (int k = 0; k < 256; ++k) {
    palette.push_back({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                       static_cast<std::uint8_t>(random())});
  }
  palette[200] = palette[3];  // a duplicate: the lower index wins
  NearestColour nearest(palette);
  std::vector<Rgb> colours;
  for (int k = 0; k < 200000; ++k) {
    colours.push_back({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                       static_cast<std::uint8_t>(random())});
  }
  // The second round finds most answers already cached, so stored answers are checked against the
  // full search too.
  for (int round = 0; round < 2; ++round) {
    for (const Rgb& c : colours) ASSERT_EQ(nearest.Find(c), BruteForce(palette, c));
  }
  EXPECT_EQ(nearest.Find(palette[3]), 3);
}

TEST(NearestColourTest, EveryColourOfALatticeMatchesTheFullSearch) {
  // Palettes shaped like the quantiser's: few colours then black padding,
  // entries on cell borders, and a single entry.
  Palette ramp;
  for (int k = 0; k < 20; ++k) {
    const auto v = static_cast<std::uint8_t>(k * 13);
    ramp.push_back({v, static_cast<std::uint8_t>(255 - v), v});
  }
  // Black first appears at index 20, so the 236 black pad entries are ties that must never win
  // over it.
  ramp.resize(256, Rgb{});
  Palette borders;
  // Values 15/16, 31/32, 127/128 and 239/240 sit on both sides of cell edges, which fall every 16
  // levels.
  for (int v : {0, 15, 16, 31, 32, 127, 128, 239, 240, 255}) {
    borders.push_back({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v)});
  }
  Palette single{{100, 50, 200}};
  for (const Palette* palette : {&ramp, &borders, &single}) {
    NearestColour nearest(*palette);
    for (int r = 0; r < 256; r += 3) {
      for (int g = 1; g < 256; g += 5) {
        for (int b = 2; b < 256; b += 7) {
          const Rgb c{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
          // Search is called directly, so the cell candidate lists are checked without the cache.
          ASSERT_EQ(nearest.Search(c), BruteForce(*palette, c)) << r << "," << g << "," << b;
        }
      }
    }
  }
}

TEST(NearestColourTest, EmptyPaletteAnswersZero) {
  NearestColour nearest({});
  EXPECT_EQ(nearest.Find({1, 2, 3}), 0);
}

}  // namespace
}  // namespace ostrel::imaging
