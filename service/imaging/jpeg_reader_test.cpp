/*
 * Tests ReadJpeg by encoding uniform-colour JPEGs with libjpeg from a JpegSpec, reading them back
 * and checking format fields and samples. Samples may differ by 2, since JPEG is lossy. The cases
 * cover RGB, greyscale, CMYK conversion, density units turned into dots per inch, and files that
 * are empty, foreign or cut short, in both baseline and progressive form. Every case writes to one
 * fixed file name in the fixture's temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "service/imaging/fallback_readers.h"
#include "service/imaging/reader_test_support.h"
#include "test_support/temp_dir.h"

namespace ostrel::imaging {
namespace {

using testing::ReadAllRows;
using testing::Rows;

// The length of pixel becomes input_components, so it must match space: 3 for RGB, 1 for
// greyscale, 4 for CMYK.
struct JpegSpec {
  int width = 16;
  int height = 16;
  J_COLOR_SPACE space = JCS_RGB;
  std::vector<std::uint8_t> pixel;  // one pixel's samples, repeated everywhere
  int densityUnit = 0;
  int xDensity = 1;
  int yDensity = 1;
  bool progressive = false;
};

// This uses libjpeg's standard error manager, whose error exit ends the process instead of
// returning.
void WriteJpegFile(const std::filesystem::path& path, const JpegSpec& s) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(s.width);
  cinfo.image_height = static_cast<JDIMENSION>(s.height);
  cinfo.input_components = static_cast<int>(s.pixel.size());
  cinfo.in_color_space = s.space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  // Density is set after jpeg_set_defaults, which would otherwise reset it to no unit and 1:1.
  cinfo.density_unit = static_cast<UINT8>(s.densityUnit);
  cinfo.X_density = static_cast<UINT16>(s.xDensity);
  cinfo.Y_density = static_cast<UINT16>(s.yDensity);
  if (s.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row;
  // Every row is the one pixel repeated width times, and the same row is written for each
  // scanline.
  for (int x = 0; x < s.width; ++x) row.insert(row.end(), s.pixel.begin(), s.pixel.end());
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

class JpegReaderTest : public ::testing::Test {
 protected:
  ImagePtr ReadFile(const std::filesystem::path& path) {
    std::FILE* file = testing::OpenForReading(path);
    ImagePtr image = ReadJpeg(file);
    std::fclose(file);
    return image;
  }
  ImagePtr WriteAndRead(const JpegSpec& spec) {
    WriteJpegFile(dir_ / "page.jpg", spec);
    return ReadFile(dir_ / "page.jpg");
  }
  testing::TempDir dir_;
};

// Every pixel of the image near the colour.
void ExpectEverywhere(Image& image, std::vector<int> colour) {
  const Rows rows = ReadAllRows(image);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(image.format().height));
  for (const auto& row : rows) {
    // Byte i of a row belongs to channel i modulo the channel count: with RGB, byte 5 is blue and
    // is checked against colour[2].
    for (std::size_t i = 0; i < row.size(); ++i) ASSERT_NEAR(row[i], colour[i % colour.size()], 2) << i;
  }
}

TEST_F(JpegReaderTest, ColourPagesLoadAs24Bits) {
  ImagePtr image = WriteAndRead({.width = 17, .height = 9, .pixel = {200, 40, 90}});
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format().width, 17);
  EXPECT_EQ(image->format().height, 9);
  EXPECT_EQ(image->format().bitsPerPixel, 24);
  ExpectEverywhere(*image, {200, 40, 90});
}

TEST_F(JpegReaderTest, GreyPagesLoadAs8BitsWithTheGreyPalette) {
  ImagePtr image = WriteAndRead({.space = JCS_GRAYSCALE, .pixel = {128}});
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format().bitsPerPixel, 8);
  ASSERT_EQ(image->format().palette.size(), 256u);
  EXPECT_EQ(image->format().palette[77], (Rgb{77, 77, 77}));
  ExpectEverywhere(*image, {128});
}

TEST_F(JpegReaderTest, CmykPagesAreConvertedToRgb) {
  // libjpeg writes the Adobe marker with CMYK; values are stored inverted
  // (255 = no ink): cyan 0 ink, magenta and yellow full, no black is red.
  ImagePtr image = WriteAndRead({.space = JCS_CMYK, .pixel = {255, 0, 0, 255}});
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format().bitsPerPixel, 24);
  ExpectEverywhere(*image, {255, 0, 0});
}

TEST_F(JpegReaderTest, DensityBecomesDotsPerInch) {
  const struct {
    int unit, x, y;
    std::int32_t xDpi, yDpi;
  } table[] = {{1, 300, 600, 300, 600}, {2, 118, 236, 300, 599}, {0, 1, 1, 0, 0}};
  for (const auto& c : table) {
    SCOPED_TRACE(c.unit);
    ImagePtr image = WriteAndRead({.pixel = {1, 2, 3}, .densityUnit = c.unit, .xDensity = c.x, .yDensity = c.y});
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format().xDpi, c.xDpi);
    EXPECT_EQ(image->format().yDpi, c.yDpi);
  }
}

// Pictures whose data stops before the last row, however it stops, do not
// load: libjpeg would fill the missing rows with grey.
TEST_F(JpegReaderTest, BrokenFilesFailCleanly) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    WriteJpegFile(dir_ / "whole.jpg", {.width = 64, .height = 64, .pixel = {10, 200, 30}, .progressive = progressive});
    // The whole file must load first, so that each failure below comes from the damage alone.
    ASSERT_NE(ReadFile(dir_ / "whole.jpg"), nullptr);
    const std::string bytes = testing::ReadFileBytes(dir_ / "whole.jpg");
    // Inside the first scan (a progressive file that lacks only its last
    // scans holds every row, if coarser, and loads).
    const std::size_t scan = bytes.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    const std::size_t nextScan = bytes.find("\xFF\xDA", scan + 2);
    const std::string cut =
        bytes.substr(0, nextScan == std::string::npos ? bytes.size() - 100 : (scan + nextScan) / 2 + 8);
    const std::pair<const char*, std::string> broken[] = {
        {"empty", ""},
        {"start marker only", bytes.substr(0, 2)},
        {"headers without scan data", bytes.substr(0, 200)},
        {"cut in the scan data", cut},
        {"closed early by the end marker", cut + "\xFF\xD9"},
        {"not a JPEG", std::string(100, 'x')},
    };
    for (const auto& [name, content] : broken) {
      SCOPED_TRACE(name);
      testing::WriteFileBytes(dir_ / "broken.jpg", content);
      EXPECT_EQ(ReadFile(dir_ / "broken.jpg"), nullptr);
    }
  }
}

}  // namespace
}  // namespace ostrel::imaging
