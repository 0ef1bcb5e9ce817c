#include "service/imaging/load.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include "service/imaging/reader_test_support.h"
#include "test_support/temp_dir.h"

namespace ostrel::imaging {
namespace {

using testing::ByteBuilder;
using testing::PathText;
using testing::ReadAllRows;
using testing::Rows;

// A 1 x 1 24-bit bitmap of the colour (r, g, b).
std::string OnePixelBmp(int r, int g, int b) {
  return ByteBuilder()
      .Bytes({'B', 'M'})
      .U32(58)
      .U32(0)
      .U32(54)
      .U32(40)
      .I32(1)
      .I32(1)
      .U16(1)
      .U16(24)
      .U32(0)
      .U32(4)
      .I32(3780)
      .I32(3780)
      .U32(0)
      .U32(0)
      .Bytes({b, g, r, 0})
      .str();
}

TEST(LoadImageTest, LoadsABitmapWhicheverKindIsPreferred) {
  testing::TempDir dir;
  testing::WriteFileBytes(dir / "page_1", OnePixelBmp(1, 2, 3));
  for (FileKind kind : {FileKind::Bmp, FileKind::Jpeg, FileKind::Gif, FileKind::Png, FileKind::Tiff}) {
    ImagePtr image = LoadImage(PathText(dir / "page_1"), kind);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format().xDpi, 96);
    EXPECT_EQ(ReadAllRows(*image), (Rows{{1, 2, 3}}));
  }
}

TEST(LoadImageTest, FallsBackByContentWhenTheFileIsNoBitmap) {
  testing::TempDir dir;
  const auto path = dir / "page_1";
  TIFF* tif = TIFFOpen(path.string().c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  std::uint8_t row[2] = {30, 220};
  ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
  TIFFClose(tif);
  for (FileKind kind : {FileKind::Bmp, FileKind::Tiff, FileKind::Png}) {
    ImagePtr image = LoadImage(PathText(path), kind);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format().bitsPerPixel, 8);
    EXPECT_EQ(image->format().tiffCompression, COMPRESSION_LZW);
    EXPECT_EQ(ReadAllRows(*image), (Rows{{30, 220}}));
  }
}

TEST(LoadImageTest, NothingLoadsFromAMissingEmptyOrForeignFile) {
  testing::TempDir dir;
  testing::WriteFileBytes(dir / "empty", "");
  testing::WriteFileBytes(dir / "text", "Dear printer, this is not a picture.\n");
  testing::WriteFileBytes(dir / "half_bitmap", OnePixelBmp(1, 2, 3).substr(0, 40));
  for (const char* name : {"missing", "empty", "text", "half_bitmap"}) {
    EXPECT_EQ(LoadImage(PathText(dir / name)), nullptr) << name;
  }
  EXPECT_EQ(LoadImage(PathText(dir.path())), nullptr);  // a folder
}

TEST(LoadImageTest, OpensNamesOutsideAscii) {
  testing::TempDir dir;
  const std::u16string name = u"Seite \u00e4\u4e00_1";
  std::filesystem::path path = dir.path() / std::filesystem::path(name);
  testing::WriteFileBytes(path, OnePixelBmp(9, 8, 7));
  ImagePtr image = LoadImage(PathText(path));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ReadAllRows(*image), (Rows{{9, 8, 7}}));
}

}  // namespace
}  // namespace ostrel::imaging
