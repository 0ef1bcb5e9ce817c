/*
 * Checks WriteBmp byte by byte: each bitmap header field at its fixed offset, the colour table,
 * and the padded rows stored bottom-up. A second test checks that the resolution survives
 * conversion to pixels per metre and back. Each case writes into its own TempDir and reads the
 * file back whole. U32 and U16 decode the little-endian fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "service/imaging/writer_test_images.h"
#include "service/imaging/writers.h"
#include "test_support/temp_dir.h"

namespace ostrel::imaging {
namespace {

using testing::ColourPalette;
using testing::NoiseImage;
using testing::PathText;
using testing::TempDir;

// Builds the value from the most significant byte at at + 3 down to at. at() throws instead of
// reading past a short file.
std::uint32_t U32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b.at(at + i));
  return v;
}
std::uint16_t U16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b.at(at)) | static_cast<std::uint8_t>(b.at(at + 1)) << 8);
}

// Headers, colour table and pixels of each depth, with widths whose rows
// need padding: rows are stored bottom-up, 24 bits as blue, green, red.
TEST(BmpWriter, EveryDepthAsAWindowsBitmap) {
  for (int bits : {1, 4, 8, 24}) {
    // At 24 bits, three bytes a pixel, these widths give rows of 3, 39 and 48 bytes: padded by 1,
    // 1 and 0 bytes.
    for (std::int32_t width : {1, 13, 16}) {
      SCOPED_TRACE(::testing::Message() << bits << " bits, width " << width);
      TempDir dir;
      const std::int32_t height = 5;
      auto image = NoiseImage(width, height, bits, bits <= 8 ? ColourPalette(bits) : Palette{});
      image->SetResolution(300, 600);
      ASSERT_TRUE(WriteBmp(*image, PathText(dir / "p.bmp")));
      const std::string b = testing::ReadFileBytes(dir / "p.bmp");
      const std::uint32_t colours = bits <= 8 ? 1u << bits : 0;
      const std::size_t stride = (image->rowBytes() + 3) / 4 * 4;
      const std::size_t offset = 14 + 40 + 4 * colours;
      ASSERT_EQ(b.size(), offset + stride * height);
      EXPECT_EQ(b.substr(0, 2), "BM");
      EXPECT_EQ(U32(b, 2), b.size());
      EXPECT_EQ(U32(b, 10), offset);
      EXPECT_EQ(U32(b, 14), 40u);
      EXPECT_EQ(static_cast<std::int32_t>(U32(b, 18)), width);
      EXPECT_EQ(static_cast<std::int32_t>(U32(b, 22)), height);
      EXPECT_EQ(U16(b, 26), 1);
      EXPECT_EQ(U16(b, 28), bits);
      EXPECT_EQ(U32(b, 30), 0u);
      EXPECT_EQ(U32(b, 34), stride * height);
      // 300 dpi / 0.0254 m = 11811.02 pixels per metre, and 600 dpi gives 23622.
      EXPECT_EQ(U32(b, 38), 11811u);
      EXPECT_EQ(U32(b, 42), 23622u);
      EXPECT_EQ(U32(b, 46), colours);
      for (std::uint32_t k = 0; k < colours; ++k) {
        const Rgb c = image->format().palette[k];
        EXPECT_EQ(b.substr(54 + 4 * k, 4), std::string({static_cast<char>(c.blue), static_cast<char>(c.green),
                                                         static_cast<char>(c.red), 0}));
      }
      for (std::int32_t y = 0; y < height; ++y) {
        // Picture row y lies at file row height - 1 - y, so picture row 0 is the last row in the
        // file.
        const std::size_t at = offset + stride * static_cast<std::size_t>(height - 1 - y);
        const std::uint8_t* row = image->Row(y);
        for (std::size_t i = 0; i < stride; ++i) {
          std::uint8_t want = 0;
          // For 24 bits, i - i % 3 is the start of the pixel and 2 - i % 3 mirrors the position
          // within it: file byte 0 takes source byte 2, and byte 2 takes byte 0. Bytes at or
          // beyond rowBytes are padding and must be zero.
          if (i < image->rowBytes()) want = bits == 24 ? row[i - i % 3 + 2 - i % 3] : row[i];
          ASSERT_EQ(static_cast<std::uint8_t>(b[at + i]), want) << "row " << y << " byte " << i;
        }
      }
    }
  }
}

// The resolution read back from the written pixels per metre, as floor(ppm
// * 254 / 10000 + 0.5), is the resolution written.
TEST(BmpWriter, ResolutionSurvivesTheRoundTripThroughPixelsPerMetre) {
  // The vertical resolution is set to dpi + 1 so that swapped horizontal and vertical fields are
  // caught.
  for (std::int32_t dpi : {0, 1, 19, 72, 96, 150, 200, 254, 300, 360, 600, 720, 1200, 2400, 4800, 9600}) {
    TempDir dir;
    auto image = NoiseImage(3, 1, 24);
    image->SetResolution(dpi, dpi + 1);
    ASSERT_TRUE(WriteBmp(*image, PathText(dir / "p.bmp")));
    const std::string b = testing::ReadFileBytes(dir / "p.bmp");
    // For example, 11811 * 254 / 10000 = 299.9994, and adding 0.5 then taking the floor gives 300.
    EXPECT_EQ(static_cast<std::int32_t>(std::floor(U32(b, 38) * 254.0 / 10000.0 + 0.5)), dpi);
    EXPECT_EQ(static_cast<std::int32_t>(std::floor(U32(b, 42) * 254.0 / 10000.0 + 0.5)), dpi + 1);
  }
}

}  // namespace
}  // namespace ostrel::imaging
