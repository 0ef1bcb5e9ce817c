#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "service/imaging/writer_test_images.h"
#include "service/imaging/writers.h"
#include "test_support/temp_dir.h"

namespace ostrel::imaging {
namespace {

using testing::NoiseImage;
using testing::PathText;
using testing::TempDir;

// A JFIF file as libjpeg decodes it.
struct DecodedJpeg {
  int components = 0;
  J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
  bool jfif = false;
  int densityUnit = -1;
  int xDensity = 0, yDensity = 0;
  bool progressive = false;
  std::vector<int> lumaQuant;  // first quantisation table, 64 values
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // RGB, top row first
};

DecodedJpeg Decode(const std::filesystem::path& path) {
  DecodedJpeg out;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.string().c_str(), "rb"), std::fclose);
  EXPECT_TRUE(file);
  if (!file) return out;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file.get());
  jpeg_read_header(&cinfo, TRUE);
  out.components = cinfo.num_components;
  out.colourSpace = cinfo.jpeg_color_space;
  out.jfif = cinfo.saw_JFIF_marker;
  out.densityUnit = cinfo.density_unit;
  out.xDensity = cinfo.X_density;
  out.yDensity = cinfo.Y_density;
  out.progressive = cinfo.progressive_mode;
  if (cinfo.quant_tbl_ptrs[0]) {
    for (int i = 0; i < DCTSIZE2; ++i) out.lumaQuant.push_back(cinfo.quant_tbl_ptrs[0]->quantval[i]);
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// A smooth picture, which JPEG at quality 100 keeps within a few levels.
std::unique_ptr<MemoryImage> Gradient(int bits) {
  auto image = NoiseImage(50, 30, bits);
  for (std::int32_t y = 0; y < 30; ++y) {
    for (std::size_t i = 0; i < image->rowBytes(); ++i) {
      image->Row(y)[i] = static_cast<std::uint8_t>(bits == 24 ? (y * 2 + i / 2) : (y * 2 + i * 2));
    }
  }
  return image;
}

// Baseline JFIF, three components for colour and for indexed images (taken
// through their palette), the image's quality: at 100 every quantiser is 1.
TEST(JpegWriter, BaselineThreeComponentsAtTheImagesQuality) {
  for (int bits : {24, 8}) {
    SCOPED_TRACE(bits);
    TempDir dir;
    auto image = Gradient(bits);
    image->SetJpegQuality(100);
    ASSERT_TRUE(WriteJpeg(*image, PathText(dir / "p.jpg")));
    const DecodedJpeg jpeg = Decode(dir / "p.jpg");
    EXPECT_TRUE(jpeg.jfif);
    EXPECT_FALSE(jpeg.progressive);
    EXPECT_EQ(jpeg.components, 3);
    EXPECT_EQ(jpeg.width, 50);
    EXPECT_EQ(jpeg.height, 30);
    EXPECT_EQ(jpeg.lumaQuant, std::vector<int>(64, 1));
    for (std::int32_t y = 0; y < 30; ++y) {
      for (std::int32_t x = 0; x < 50; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          const int want = bits == 24 ? image->Row(y)[3 * x + ch]
                                      : image->format().palette[image->Row(y)[x]].red;  // grey ramp
          ASSERT_NEAR(jpeg.pixels[(static_cast<std::size_t>(y) * 50 + x) * 3 + ch], want, 3)
              << x << "," << y << " channel " << ch;
        }
      }
    }
  }
  // A lower quality shows in coarser tables.
  TempDir dir;
  auto image = Gradient(24);
  image->SetJpegQuality(50);
  ASSERT_TRUE(WriteJpeg(*image, PathText(dir / "q50.jpg")));
  const DecodedJpeg jpeg = Decode(dir / "q50.jpg");
  ASSERT_EQ(jpeg.lumaQuant.size(), 64u);
  EXPECT_EQ(jpeg.lumaQuant[0], 16);  // the standard table's first entry at quality 50
}

// Density in dots per inch when both resolutions fit JFIF's 1..65535;
// otherwise no unit and an aspect of 1:1, since JFIF allows density 0 only
// without a unit.
TEST(JpegWriter, DensityInDotsPerInch) {
  struct Case {
    std::int32_t xDpi, yDpi;
    int unit, x, y;
  };
  for (const Case& c : {Case{300, 600, 1, 300, 600}, Case{1, 65535, 1, 1, 65535}, Case{0, 0, 0, 1, 1},
                        Case{96, 0, 0, 1, 1}, Case{-5, 72, 0, 1, 1}, Case{65536, 72, 0, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.xDpi << "x" << c.yDpi);
    TempDir dir;
    auto image = NoiseImage(8, 8, 24);
    image->SetResolution(c.xDpi, c.yDpi);
    ASSERT_TRUE(WriteJpeg(*image, PathText(dir / "p.jpg")));
    const DecodedJpeg jpeg = Decode(dir / "p.jpg");
    EXPECT_EQ(jpeg.densityUnit, c.unit);
    EXPECT_EQ(jpeg.xDensity, c.x);
    EXPECT_EQ(jpeg.yDensity, c.y);
  }
}

}  // namespace
}  // namespace ostrel::imaging
