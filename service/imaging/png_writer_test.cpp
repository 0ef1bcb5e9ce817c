#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "service/imaging/file_open.h"
#include "service/imaging/writer_test_images.h"
#include "service/imaging/writers.h"
#include "test_support/temp_dir.h"

namespace ostrel::imaging {
namespace {

using testing::ColourPalette;
using testing::FailingImage;
using testing::FewValuesImage;
using testing::NoiseImage;
using testing::PathText;
using testing::TempDir;

// A PNG file as libpng reads it: header fields, palette, pHYs and rows.
struct DecodedPng {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  std::vector<png_color> palette;
  bool hasPhys = false;
  png_uint_32 xPpm = 0, yPpm = 0;
  int unit = -1;
  std::vector<std::vector<std::uint8_t>> rows;
};

bool Decode(const std::filesystem::path& path, DecodedPng& out) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.string().c_str(), "rb"), std::fclose);
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.bitDepth = png_get_bit_depth(png, info);
  out.colourType = png_get_color_type(png, info);
  png_colorp plte = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &plte, &count)) out.palette.assign(plte, plte + count);
  out.hasPhys = png_get_pHYs(png, info, &out.xPpm, &out.yPpm, &out.unit) != 0;
  out.rows.assign(out.height, std::vector<std::uint8_t>(png_get_rowbytes(png, info)));
  for (auto& row : out.rows) png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Each depth is written as it is: palette images at 1, 4 and 8 bits with the
// image's palette, RGB at 24; rows decode to the very bytes written.
TEST(PngWriter, EveryDepthDecodesToTheSamePixels) {
  struct Case {
    int bits;
    int colourType;
  };
  for (const Case& c : {Case{1, PNG_COLOR_TYPE_PALETTE}, Case{4, PNG_COLOR_TYPE_PALETTE},
                        Case{8, PNG_COLOR_TYPE_PALETTE}, Case{24, PNG_COLOR_TYPE_RGB}}) {
    SCOPED_TRACE(c.bits);
    TempDir dir;
    auto image = NoiseImage(45, 23, c.bits, c.bits <= 8 ? ColourPalette(c.bits) : Palette{});
    ASSERT_TRUE(WritePng(*image, PathText(dir / "p.png")));
    DecodedPng png;
    ASSERT_TRUE(Decode(dir / "p.png", png));
    EXPECT_EQ(png.width, 45u);
    EXPECT_EQ(png.height, 23u);
    EXPECT_EQ(png.bitDepth, c.bits == 24 ? 8 : c.bits);
    EXPECT_EQ(png.colourType, c.colourType);
    if (c.bits <= 8) {
      ASSERT_EQ(png.palette.size(), std::size_t{1} << c.bits);
      for (std::size_t k = 0; k < png.palette.size(); ++k) {
        const Rgb want = image->format().palette[k];
        EXPECT_EQ(png.palette[k].red, want.red);
        EXPECT_EQ(png.palette[k].green, want.green);
        EXPECT_EQ(png.palette[k].blue, want.blue);
      }
    }
    ASSERT_EQ(png.rows.size(), 23u);
    for (std::int32_t y = 0; y < 23; ++y) {
      ASSERT_EQ(png.rows[y], std::vector<std::uint8_t>(image->Row(y), image->Row(y) + image->rowBytes())) << y;
    }
  }
}

// pHYs carries pixels per metre when both resolutions are known; a page
// without a resolution gets no pHYs rather than a zero one.
TEST(PngWriter, ResolutionAsPixelsPerMetre) {
  struct Case {
    std::int32_t xDpi, yDpi;
    bool hasPhys;
    png_uint_32 xPpm, yPpm;
  };
  for (const Case& c : {Case{300, 600, true, 11811, 23622}, Case{96, 96, true, 3780, 3780},
                        Case{0, 0, false, 0, 0}, Case{72, 0, false, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.xDpi << "x" << c.yDpi);
    TempDir dir;
    auto image = NoiseImage(8, 2, 24);
    image->SetResolution(c.xDpi, c.yDpi);
    ASSERT_TRUE(WritePng(*image, PathText(dir / "p.png")));
    DecodedPng png;
    ASSERT_TRUE(Decode(dir / "p.png", png));
    EXPECT_EQ(png.hasPhys, c.hasPhys);
    if (!c.hasPhys) continue;
    EXPECT_EQ(png.unit, PNG_RESOLUTION_METER);
    EXPECT_EQ(png.xPpm, c.xPpm);
    EXPECT_EQ(png.yPpm, c.yPpm);
  }
}

std::vector<char> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pages larger than one band of deflated rows: the bands are joined into
// one stream that decodes to the same pixels, and the file's bytes do not
// depend on how many threads deflated them.
TEST(PngWriter, BandsOnAnyNumberOfThreadsGiveTheSameFile) {
  struct Case {
    const char* name;
    std::int32_t width, height;
    int bits;
    bool fewValues;
  };
  for (const Case& c : {
           Case{"rgb, 5 rows a band", 30000, 42, 24, true},
           Case{"rgb, rows longer than a band", 180000, 4, 24, true},
           Case{"rgb noise", 2000, 200, 24, false},
           Case{"8 bits", 3001, 400, 8, true},
           Case{"4 bits", 4001, 600, 4, false},
           Case{"1 bit", 9999, 1200, 1, true},
       }) {
    SCOPED_TRACE(c.name);
    auto image = c.fewValues ? FewValuesImage(c.width, c.height, c.bits) : NoiseImage(c.width, c.height, c.bits);
    TempDir dir;
    ASSERT_TRUE(WritePngOnThreads(*image, PathText(dir / "1.png"), 1));
    DecodedPng png;
    ASSERT_TRUE(Decode(dir / "1.png", png));
    ASSERT_EQ(png.rows.size(), static_cast<std::size_t>(c.height));
    for (std::int32_t y = 0; y < c.height; ++y) {
      ASSERT_EQ(png.rows[y], std::vector<std::uint8_t>(image->Row(y), image->Row(y) + image->rowBytes())) << y;
    }
    const std::vector<char> one = FileBytes(dir / "1.png");
    for (unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      const auto path = dir / ("n" + std::to_string(threads) + ".png");
      ASSERT_TRUE(WritePngOnThreads(*image, PathText(path), threads));
      EXPECT_TRUE(FileBytes(path) == one);
    }
    // One thread for the first bands, more once other pages are done.
    std::FILE* out = OpenFile(PathText(dir / "g.png"), "w+b");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(WritePngOnThreads(*image, out, testing::GrowingThreads()));
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_TRUE(FileBytes(dir / "g.png") == one);
  }
}

// A row that cannot be read fails the write, in the first band, a middle
// one or the last, and with threads still deflating other bands.
TEST(PngWriter, RowThatCannotBeReadWhileBandsAreDeflated) {
  for (unsigned threads : {1u, 4u}) {
    for (std::int32_t failRow : {0, 300, 599}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, row " << failRow);
      TempDir dir;
      FailingImage image(FewValuesImage(3000, 600, 24), failRow);
      EXPECT_FALSE(WritePngOnThreads(image, PathText(dir / "p.png"), threads));
    }
  }
}

}  // namespace
}  // namespace ostrel::imaging
