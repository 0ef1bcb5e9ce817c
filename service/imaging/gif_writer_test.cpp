/*
 * Checks WriteGif by decoding its output with giflib's DGifSlurp and comparing screen size, colour
 * map and every raster index with the source image. It also checks that 24-bit pixels and a side
 * above 65535 are refused. GifCloser owns each decoder handle, so every early ASSERT exit still
 * closes it.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <vector>

#include "service/imaging/writer_test_images.h"
#include "service/imaging/writers.h"
#include "test_support/temp_dir.h"

namespace ostrel::imaging {
namespace {

using testing::ColourPalette;
using testing::NoiseImage;
using testing::PathText;
using testing::PixelAt;
using testing::TempDir;

// Closes a decoder handle, unlike the writer's closer of the same name, which closes an encoder.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// 1, 4 and 8 bits: the colour map is the palette with 2, 16 or 256 entries,
// and every pixel decodes by giflib to its index.
TEST(GifWriter, EveryIndexedDepthDecodesToTheSamePixels) {
  for (int bits : {1, 4, 8}) {
    SCOPED_TRACE(bits);
    TempDir dir;
    const auto path = dir / "p.gif";
    // A width of 77 is no multiple of 8 or 2, so the last packed byte of 1- and 4-bit rows is only
    // partly used.
    auto image = NoiseImage(77, 19, bits, ColourPalette(bits));
    ASSERT_TRUE(WriteGif(*image, PathText(path)));
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpenFileName(path.string().c_str(), &error));
    ASSERT_TRUE(gif);
    ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK);
    EXPECT_EQ(gif->SWidth, 77);
    EXPECT_EQ(gif->SHeight, 19);
    ASSERT_EQ(gif->ImageCount, 1);
    ASSERT_NE(gif->SColorMap, nullptr);
    EXPECT_EQ(gif->SColorMap->ColorCount, 1 << bits);
    EXPECT_EQ(gif->SColorMap->BitsPerPixel, bits);
    for (int k = 0; k < (1 << bits); ++k) {
      const Rgb want = image->format().palette[static_cast<std::size_t>(k)];
      EXPECT_EQ(gif->SColorMap->Colors[k].Red, want.red);
      EXPECT_EQ(gif->SColorMap->Colors[k].Green, want.green);
      EXPECT_EQ(gif->SColorMap->Colors[k].Blue, want.blue);
    }
    const SavedImage& frame = gif->SavedImages[0];
    EXPECT_EQ(frame.ImageDesc.Width, 77);
    EXPECT_EQ(frame.ImageDesc.Height, 19);
    EXPECT_FALSE(frame.ImageDesc.Interlace);
    for (std::int32_t y = 0; y < 19; ++y) {
      for (std::int32_t x = 0; x < 77; ++x) {
        // RasterBits holds one index byte per pixel in row-major order, so pixel (x, y) sits at
        // y*77+x, and PixelAt takes the same index out of the packed row.
        ASSERT_EQ(frame.RasterBits[y * 77 + x], PixelAt(image->Row(y), x, bits)) << x << "," << y;
      }
    }
  }
}

// GIF holds no 24-bit pixels and no side above 65535: refused and reported.
TEST(GifWriter, RefusesWhatGifCannotHold) {
  TempDir dir;
  auto colour = NoiseImage(4, 4, 24);
  EXPECT_FALSE(WriteGif(*colour, PathText(dir / "c.gif")));
  // 65536 is one past the largest side GIF's 16-bit fields can hold.
  auto wide = NoiseImage(65536, 1, 1, testing::BlackWhitePalette());
  EXPECT_FALSE(WriteGif(*wide, PathText(dir / "w.gif")));
}

}  // namespace
}  // namespace ostrel::imaging
