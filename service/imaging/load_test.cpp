/*
 * Tests LoadImage on small files built byte by byte or written by the service's own writers and by
 * libtiff. The tests cover the order in which readers are tried, the fallback by content,
 * non-ASCII paths, and the exact failure text for each kind of broken, foreign or hostile page.
 * ByteBuilder lays out the headers field by field, and the expected texts below must match those
 * in load.cpp word for word.
 */
#include "service/imaging/load.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "service/imaging/reader_test_support.h"
#include "service/imaging/writer_test_images.h"
#include "service/imaging/writers.h"
#include "test_support/temp_dir.h"

namespace ostrel::imaging {
namespace {

using testing::ByteBuilder;
using testing::PathText;
using testing::ReadAllRows;
using testing::Rows;

// A 1 x 1 24-bit bitmap of the colour (r, g, b).
std::string OnePixelBmp(int r, int g, int b) {
  // File size 58 is 14 + 40 + 4. The one 3-byte BGR row is padded to 4 bytes, and pixel data
  // starts at offset 54. 3780 pixels per metre times 0.0254 is about 96.01, which is why the tests
  // expect 96 dpi.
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

// Whatever kind is preferred, the BMP reader runs first or second, so the bitmap always loads with
// the same pixels.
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

// A 2 x 1 8-bit grey LZW TIFF written through libtiff. Each preferred kind must reach the TIFF
// reader and keep the file's Compression value.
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
  // TIFFWriteScanline returns 1 when the row was written.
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
  // The first 40 bytes are the 14-byte file header plus 26 bytes of the info header, so the file
  // ends inside the header.
  testing::WriteFileBytes(dir / "half_bitmap", OnePixelBmp(1, 2, 3).substr(0, 40));
  for (const char* name : {"missing", "empty", "text", "half_bitmap"}) {
    EXPECT_EQ(LoadImage(PathText(dir / name)), nullptr) << name;
  }
  // A folder yields no image, whether the open or the readers fail.
  EXPECT_EQ(LoadImage(PathText(dir.path())), nullptr);  // a folder
}

TEST(LoadImageTest, OpensNamesOutsideAscii) {
  testing::TempDir dir;
  // Latin and CJK characters check that the UTF-16 path reaches OpenFile intact.
  const std::u16string name = u"Seite \u00e4\u4e00_1";
  std::filesystem::path path = dir.path() / std::filesystem::path(name);
  testing::WriteFileBytes(path, OnePixelBmp(9, 8, 7));
  ImagePtr image = LoadImage(PathText(path));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ReadAllRows(*image), (Rows{{9, 8, 7}}));
}

// These texts are compared with EXPECT_EQ, so they must equal the strings in Reason and LoadImage
// exactly.
const std::u16string kMissing = u"the file is missing or cannot be opened";
const std::u16string kForeign = u"not an image in any known format";
const std::u16string kEndsEarly = u"the picture ends before its last row";
const std::u16string kLargerThanFile = u"the header claims a picture larger than the file could hold";
const std::u16string kLargerThanService = u"the picture is larger than the service takes";
const std::u16string kDamaged = u"the picture data is damaged";

// The small hostile pages kept beside this test (see testdata/hostile/make.py).
// CTest names the source folder as the test program sees it (under Wine, on
// drive Z:).
std::filesystem::path HostileFolder() {
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  // Without OSTREL_SOURCE_DIR, the fixtures are looked for beside this source file's compiled
  // path.
  const std::filesystem::path root = source ? std::filesystem::path(source) / "service" / "imaging"
                                            : std::filesystem::path(__FILE__).parent_path();
  return root / "testdata" / "hostile";
}

// A page written by one of the writers, as bytes.
std::string Written(const testing::TempDir& dir, Image& image, bool (*write)(Image&, const std::u16string&)) {
  // Every call writes the same path in dir and reads it back at once, so the previous page is
  // overwritten.
  const auto path = dir / "written";
  EXPECT_TRUE(write(image, PathText(path)));
  return testing::ReadFileBytes(path);
}

// An RLE8 bitmap of the size with the given run-length data.
std::string Rle8Bmp(std::int32_t width, std::int32_t height, const std::string& data) {
  // Pixel data starts at 62 because the two palette entries take 8 bytes after the 40-byte header.
  // Compression 1 selects RLE8, and the colours-used field is 2.
  return ByteBuilder()
      .Bytes({'B', 'M'})
      .U32(static_cast<std::uint32_t>(14 + 40 + 8 + data.size()))
      .U32(0)
      .U32(14 + 40 + 8)
      .U32(40)
      .I32(width)
      .I32(height)
      .U16(1)
      .U16(8)
      .U32(1)
      .U32(static_cast<std::uint32_t>(data.size()))
      .I32(0)
      .I32(0)
      .U32(2)
      .U32(0)
      .Bytes({0, 0, 0, 0, 255, 255, 255, 0})
      .Append(data)
      .str();
}

// The JPEG with its frame header's sample precision changed.
std::string SamplePrecision(std::string jpeg, int bits) {
  // The precision byte sits 4 bytes past the SOF0 marker, after the 2 marker bytes and the 2
  // length bytes. Without that marker, the bytes are returned unchanged.
  const std::size_t frame = jpeg.find("\xFF\xC0");
  if (frame != std::string::npos) jpeg[frame + 4] = static_cast<char>(bits);
  return jpeg;
}

// A GIF of one image of the size whose data is a clear code and the end
// code only.
std::string TinyGif(std::uint32_t width, std::uint32_t height) {
  // Flags 0x80 mean a global table with 2 entries. The single data byte 0x2C read as 3-bit codes
  // from the low bit gives 4 (clear), then 5 (end).
  return ByteBuilder()
      .Bytes({'G', 'I', 'F', '8', '9', 'a'})
      .U16(width)
      .U16(height)
      .Bytes({0x80, 0, 0, 0, 0, 0, 255, 255, 255})  // a global table of black and white
      .U8(0x2C)
      .U16(0)
      .U16(0)
      .U16(width)
      .U16(height)
      .Bytes({0, 2, 1, 0x2C, 0, 0x3B})  // LZW minimum code size 2: clear, end
      .str();
}

TEST(LoadImageTest, TellsWhyAPageDoesNotLoad) {
  testing::TempDir dir;
  auto grey = testing::NoiseImage(64, 48, 8);
  auto colour = testing::NoiseImage(64, 48, 24);
  // Setting LZW here makes WriteTiff produce an LZW-compressed page.
  colour->SetTiffCompression(COMPRESSION_LZW);
  const std::string bmp = Written(dir, *grey, WriteBmp);
  const std::string jpeg = Written(dir, *colour, WriteJpeg);
  const std::string png = Written(dir, *colour, WritePng);
  const std::string gif = Written(dir, *grey, WriteGif);
  const std::string tiff = Written(dir, *colour, WriteTiff);
  // Cutting each written page in half makes it end partway through its pixel data.
  auto half = [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); };

  const struct {
    const char* name;
    std::string bytes;
    std::u16string reason;
  } cases[] = {
      {"text", "Dear printer, this is not a picture.\n", kForeign},
      {"empty", "", kForeign},
      {"bitmap cut short", half(bmp), kEndsEarly},
      {"JPEG cut short", half(jpeg), kEndsEarly},
      {"JPEG closed early by its end marker", half(jpeg) + "\xFF\xD9", kEndsEarly},
      {"PNG cut short", half(png), kEndsEarly},
      {"GIF cut short", half(gif), kEndsEarly},
      {"TIFF cut short", half(tiff), kEndsEarly},
      {"RLE data ending in the picture", Rle8Bmp(4, 3, std::string("\x04\x01\x00\x00", 4)), kEndsEarly},
      {"RLE run past the row", Rle8Bmp(4, 3, std::string("\x05\x01\x00\x01", 4)), kDamaged},
      {"RLE picture beyond the size limit", Rle8Bmp(100000, 100000, std::string("\x00\x01", 2)), kLargerThanService},
      {"JPEG of 7-bit samples", SamplePrecision(jpeg, 7), kDamaged},
      {"GIF claiming 40000 x 40000", TinyGif(40000, 40000), kLargerThanFile},
  };
  // Each case overwrites page_1 and prefers BMP, so the reason comes from the first reader that
  // recognised the bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFileBytes(dir / "page_1", c.bytes);
    std::u16string why;
    EXPECT_EQ(LoadImage(PathText(dir / "page_1"), FileKind::Bmp, &why), nullptr);
    EXPECT_EQ(why, c.reason);
  }

  std::u16string why;
  // A missing file fails at the open, before any reader, and so gets the open message rather than
  // the foreign one.
  EXPECT_EQ(LoadImage(PathText(dir / "missing"), FileKind::Bmp, &why), nullptr);
  EXPECT_EQ(why, kMissing);
}

// Small files whose headers claim huge pictures are refused from what the
// file holds, before any memory is taken for the claim.
TEST(LoadImageTest, HostilePagesAreRefusedWithTheirReason) {
  const std::filesystem::path kHostile = HostileFolder();
  // The test is skipped rather than failed when the fixture folder is absent.
  if (!std::filesystem::is_directory(kHostile)) GTEST_SKIP() << "no fixtures at " << kHostile;
  const std::pair<const char*, std::u16string> cases[] = {
      {"rle8-claims-46340.bmp", kEndsEarly},
      {"png-claims-30000.png", kLargerThanFile},
      {"jpeg-claims-20000.jpg", kLargerThanFile},
      {"jpeg-early-eoi.jpg", kEndsEarly},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    std::u16string why;
    EXPECT_EQ(LoadImage(PathText(kHostile / name), FileKind::Bmp, &why), nullptr);
    EXPECT_EQ(why, reason);
  }
}

}  // namespace
}  // namespace ostrel::imaging
