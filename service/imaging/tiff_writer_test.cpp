/*
 * Writes images to temporary TIFF files and reads them back with libtiff, checking tag values,
 * colour maps, JPEG quantiser tables and decoded pixel bytes against what was written.
 * OpenForReading, Field and DecodedRows are the read side shared by every test: they open a file,
 * read one tag with a failure recorded when it is absent, and read every scanline of the current
 * directory. One parameterised suite covers the depth and compression pairings of a single page.
 * The other tests cover 1-bit white handling, ColorMap length in the raw bytes, refused depth and
 * compression pairs, pages joined on one stream through WriteTiffDirectory with refused or failing
 * pages among them, and streams that hold no TIFF.
 */
#include "service/imaging/tiff_writer.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "service/imaging/file_open.h"
#include "service/imaging/writer_test_images.h"
#include "service/imaging/writers.h"
#include "test_support/temp_dir.h"

namespace ostrel::imaging {
namespace {

using testing::BlackWhitePalette;
using testing::ColourPalette;
using testing::GreyRampPalette;
using testing::NoiseImage;
using testing::PathText;
using testing::PixelAt;
using testing::TempDir;
using testing::WhiteBlackPalette;

// Deleter for TiffPtr, so a handle is closed on every way out of a test, including an ASSERT that
// returns early.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr OpenForReading(const std::filesystem::path& path) {
  // Null handlers are process-wide and stop libtiff from printing; a read failure then shows only
  // through return values and the EXPECTs on them.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  return TiffPtr(TIFFOpen(path.string().c_str(), "r"));
}

// T must be the type libtiff hands back for the tag: uint16 for BitsPerSample, uint32 for
// ImageWidth, float for the resolutions, char* for PageName. The value starts zeroed, so an absent
// tag gives 0 or nullptr after the failure is recorded.
template <typename T>
T Field(TIFF* tif, ttag_t tag) {
  T value{};
  EXPECT_TRUE(TIFFGetField(tif, tag, &value)) << "tag " << tag;
  return value;
}

// Reads the current directory's pixels back as packed rows (1-bit pages as
// stored: 0 white).
std::vector<std::vector<std::uint8_t>> DecodedRows(TIFF* tif) {
  std::vector<std::vector<std::uint8_t>> rows;
  const auto height = Field<std::uint32_t>(tif, TIFFTAG_IMAGELENGTH);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Sized by libtiff's own scanline size, e.g. 8 bytes for a 61-pixel 1-bit row, so the
    // comparison below also checks that the writer used the same packed row length.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    // Sample 0 is the only one read, which covers whole pixels because the pages are contiguous
    // (PlanarConfig 1); TIFFReadScanline returns 1 on success and -1 on failure.
    EXPECT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1) << "row " << y;
    rows.push_back(std::move(row));
  }
  return rows;
}

// One page configuration of the suite; name becomes the test name suffix, and photometric and
// predictor are the values the page must read back with.
struct FieldCase {
  const char* name;
  int bits;
  Palette palette;
  std::uint16_t compression;
  std::uint16_t photometric;  // expected
  bool predictor;             // expected
};

class TiffFields : public ::testing::TestWithParam<FieldCase> {};

// Every field of a page for each depth and compression, and the pixels
// decoded by libtiff equal to what was written (JPEG: close).
TEST_P(TiffFields, EveryFieldAndThePixels) {
  const FieldCase& c = GetParam();
  TempDir dir;
  const auto path = dir / "page.tif";
  // A width of 61 leaves padding at the end of packed rows: 61 bits fill 8 bytes with 3 spare bits
  // at 1 bit, 244 bits fill 31 bytes with 4 spare at 4 bits.
  auto image = NoiseImage(61, 37, c.bits, c.palette);
  if (c.compression == COMPRESSION_JPEG) {
    // Smooth pixels: JPEG at quality 100 then stays within a few levels.
    for (std::int32_t y = 0; y < 37; ++y) {
      // Bytes rise by 1 every third byte and by 3 per row; the largest value is 36 * 3 + 182 / 3 =
      // 168 for the 183-byte RGB rows, so nothing wraps.
      for (std::size_t i = 0; i < image->rowBytes(); ++i) image->Row(y)[i] = static_cast<std::uint8_t>(y * 3 + i / 3);
    }
  }
  // Different x and y values show a swap of the two resolution tags.
  image->SetResolution(300, 600);
  image->SetTiffCompression(c.compression);
  image->SetJpegQuality(100);
  ASSERT_TRUE(WriteTiff(*image, PathText(path)));

  const std::string bytes = testing::ReadFileBytes(path);
  ASSERT_GE(bytes.size(), 4u);
  // Little-endian byte order mark followed by the magic number 42.
  EXPECT_EQ(bytes.substr(0, 4), std::string("II*\0", 4));

  TiffPtr tif = OpenForReading(path);
  ASSERT_TRUE(tif);
  TIFF* t = tif.get();
  const std::size_t rowBytes = image->rowBytes();
  EXPECT_EQ(Field<std::uint32_t>(t, TIFFTAG_IMAGEWIDTH), 61u);
  EXPECT_EQ(Field<std::uint32_t>(t, TIFFTAG_IMAGELENGTH), 37u);
  EXPECT_EQ(Field<std::uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL), c.bits == 24 ? 3 : 1);
  EXPECT_EQ(Field<std::uint16_t>(t, TIFFTAG_BITSPERSAMPLE), c.bits == 24 ? 8 : c.bits);
  EXPECT_EQ(Field<std::uint16_t>(t, TIFFTAG_PHOTOMETRIC), c.photometric);
  EXPECT_EQ(Field<std::uint16_t>(t, TIFFTAG_PLANARCONFIG), PLANARCONFIG_CONTIG);
  EXPECT_EQ(Field<std::uint16_t>(t, TIFFTAG_ORIENTATION), ORIENTATION_TOPLEFT);
  // As many rows as fit in 8192 bytes, at least one: 183-byte RGB rows give 44. JPEG strips are
  // rounded up to a multiple of 8 rows, so 44 becomes 48 and 134 becomes 136 for 8-bit grey;
  // 8-byte 1-bit rows give 1024, one strip for all 37 rows.
  std::uint32_t rowsPerStrip = static_cast<std::uint32_t>(std::max<std::size_t>(1, 8192 / rowBytes));
  if (c.compression == COMPRESSION_JPEG) rowsPerStrip = (rowsPerStrip + 7) / 8 * 8;
  EXPECT_EQ(Field<std::uint32_t>(t, TIFFTAG_ROWSPERSTRIP), rowsPerStrip);
  EXPECT_EQ(Field<std::uint16_t>(t, TIFFTAG_RESOLUTIONUNIT), RESUNIT_INCH);
  EXPECT_EQ(Field<float>(t, TIFFTAG_XRESOLUTION), 300.0f);
  EXPECT_EQ(Field<float>(t, TIFFTAG_YRESOLUTION), 600.0f);
  // A page written alone by WriteTiff carries SubfileType 0, unlike the joined pages below, which
  // carry 2.
  EXPECT_EQ(Field<std::uint32_t>(t, TIFFTAG_SUBFILETYPE), 0u);
  EXPECT_EQ(Field<std::uint16_t>(t, TIFFTAG_COMPRESSION), c.compression);
  std::uint16_t predictor = 0;
  // Predictor reads back only when the file holds it (the default is 1).
  TIFFGetField(t, TIFFTAG_PREDICTOR, &predictor);
  // Per the case table, only LZW at 8 and 24 bits expects the horizontal predictor.
  EXPECT_EQ(predictor == PREDICTOR_HORIZONTAL, c.predictor);
  std::uint16_t pageNumber = 0, pageCount = 0;
  // A page written alone carries neither PageNumber nor PageName; TIFFGetField returns 0 for an
  // absent tag.
  EXPECT_FALSE(TIFFGetField(t, TIFFTAG_PAGENUMBER, &pageNumber, &pageCount));
  char* pageName = nullptr;
  EXPECT_FALSE(TIFFGetField(t, TIFFTAG_PAGENAME, &pageName));

  if (c.compression == COMPRESSION_JPEG) {
    // Quality 100 shows in the shared tables: every quantiser is 1.
    std::uint32_t count = 0;
    const std::uint8_t* tables = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_JPEGTABLES, &count, &tables));
    const std::string jpeg(reinterpret_cast<const char*>(tables), count);
    const std::size_t dqt = jpeg.find("\xFF\xDB");
    ASSERT_NE(dqt, std::string::npos);
    // After the two marker bytes come two length bytes and one precision and table-id byte, so
    // 8-bit table entries start 5 bytes in; only the first table found is checked.
    ASSERT_GE(jpeg.size(), dqt + 5 + 64);
    EXPECT_EQ(jpeg.substr(dqt + 5, 64), std::string(64, '\x01'));
  }
  // ColorMap entries are 16-bit: each 8-bit component times 257, so 255 reads 65535 and 128 reads
  // 32896.
  if (c.photometric == PHOTOMETRIC_PALETTE) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue));
    // Only the palette's own entries are compared; the map holds one entry per value of the depth.
    for (std::size_t k = 0; k < c.palette.size(); ++k) {
      EXPECT_EQ(red[k], c.palette[k].red * 257) << k;
      EXPECT_EQ(green[k], c.palette[k].green * 257) << k;
      EXPECT_EQ(blue[k], c.palette[k].blue * 257) << k;
    }
  }

  const auto rows = DecodedRows(t);
  ASSERT_EQ(rows.size(), 37u);
  for (std::int32_t y = 0; y < 37; ++y) {
    ASSERT_EQ(rows[y].size(), rowBytes);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const int written = image->Row(y)[i];
      // A 1-bit page whose palette has black at 0 is stored inverted.
      const bool inverted = c.bits == 1 && c.palette[0] == Rgb{0, 0, 0};
      // MinIsWhite stores 0 as white, so with black at index 0 every bit flips, e.g. 0xA5 is read
      // as 0x5A; a white-first palette is stored as written.
      const int expected = inverted ? (~written & 0xFF) : written;
      if (c.compression == COMPRESSION_JPEG) {
        // Quality 100 on the smooth rows built above keeps each byte within 3 levels.
        ASSERT_NEAR(rows[y][i], expected, 3) << "row " << y << " byte " << i;
      } else {
        // Padding bits after the last pixel are not part of the picture.
        const bool last = i + 1 == rowBytes && (61 * c.bits) % 8 != 0;
        // 61 % 8 = 5 used bits gives mask 0xF8 at 1 bit; 244 % 8 = 4 gives 0xF0 at 4 bits; 8 and
        // 24 bits fill whole bytes, so the mask stays 0xFF.
        const int mask = last ? (0xFF << (8 - (61 * c.bits) % 8)) & 0xFF : 0xFF;
        ASSERT_EQ(rows[y][i] & mask, expected & mask) << "row " << y << " byte " << i;
        // and are written as 0, whatever the inversion did to them.
        ASSERT_EQ(rows[y][i] & ~mask & 0xFF, 0) << "row " << y << " padding";
      }
    }
  }
}

// Built at namespace scope before the instantiation below, which copies them into its FieldCase
// values.
const Palette kGrey4 = GreyRampPalette(4);
const Palette kGrey8 = GreyRampPalette(8);
const Palette kColour4 = ColourPalette(4);
const Palette kColour8 = ColourPalette(8);

// 1-bit pages read back as MinIsWhite whichever palette order they have; 4-bit pages use a
// ColorMap even for the grey ramp; 8-bit grey is MinIsBlack and 8-bit colour a ColorMap; 24 bits
// is RGB.
INSTANTIATE_TEST_SUITE_P(
    DepthsAndCompressions, TiffFields,
    ::testing::Values(
        FieldCase{"bw_lzw", 1, BlackWhitePalette(), COMPRESSION_LZW, PHOTOMETRIC_MINISWHITE, false},
        FieldCase{"wb_lzw", 1, WhiteBlackPalette(), COMPRESSION_LZW, PHOTOMETRIC_MINISWHITE, false},
        FieldCase{"bw_zip", 1, BlackWhitePalette(), COMPRESSION_DEFLATE, PHOTOMETRIC_MINISWHITE, false},
        FieldCase{"bw_packbits", 1, BlackWhitePalette(), COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, false},
        FieldCase{"bw_fax3", 1, BlackWhitePalette(), COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, false},
        FieldCase{"bw_fax4", 1, BlackWhitePalette(), COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, false},
        FieldCase{"wb_fax4", 1, WhiteBlackPalette(), COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, false},
        FieldCase{"grey4_lzw", 4, kGrey4, COMPRESSION_LZW, PHOTOMETRIC_PALETTE, false},
        FieldCase{"colour4_lzw", 4, kColour4, COMPRESSION_LZW, PHOTOMETRIC_PALETTE, false},
        FieldCase{"colour4_zip", 4, kColour4, COMPRESSION_DEFLATE, PHOTOMETRIC_PALETTE, false},
        FieldCase{"colour4_packbits", 4, kColour4, COMPRESSION_PACKBITS, PHOTOMETRIC_PALETTE, false},
        FieldCase{"grey8_lzw", 8, kGrey8, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, true},
        FieldCase{"grey8_zip", 8, kGrey8, COMPRESSION_DEFLATE, PHOTOMETRIC_MINISBLACK, false},
        FieldCase{"grey8_jpeg", 8, kGrey8, COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, false},
        FieldCase{"colour8_lzw", 8, kColour8, COMPRESSION_LZW, PHOTOMETRIC_PALETTE, true},
        FieldCase{"colour8_packbits", 8, kColour8, COMPRESSION_PACKBITS, PHOTOMETRIC_PALETTE, false},
        FieldCase{"rgb_lzw", 24, {}, COMPRESSION_LZW, PHOTOMETRIC_RGB, true},
        FieldCase{"rgb_zip", 24, {}, COMPRESSION_DEFLATE, PHOTOMETRIC_RGB, false},
        FieldCase{"rgb_packbits", 24, {}, COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, false},
        FieldCase{"rgb_jpeg", 24, {}, COMPRESSION_JPEG, PHOTOMETRIC_RGB, false},
        FieldCase{"rgb_none", 24, {}, COMPRESSION_NONE, PHOTOMETRIC_RGB, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A 1-bit page stays white where its palette is white, whichever index the
// palette gives white: read through libtiff's RGBA interface.
TEST(TiffWriter, OneBitPagesKeepWhiteWhite) {
  // Both orders: black at index 0, whose bits are stored inverted, and white at index 0, stored as
  // they are.
  for (const Palette& palette : {BlackWhitePalette(), WhiteBlackPalette()}) {
    TempDir dir;
    auto image = NoiseImage(16, 2, 1, palette);
    image->SetTiffCompression(COMPRESSION_CCITTFAX4);
    ASSERT_TRUE(WriteTiff(*image, PathText(dir / "bw.tif")));
    TiffPtr tif = OpenForReading(dir / "bw.tif");
    ASSERT_TRUE(tif);
    std::vector<std::uint32_t> rgba(16 * 2);
    // Top-left orientation makes rgba[y * 16 + x] the pixel at x of image row y; the last argument
    // 0 keeps reading past errors.
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tif.get(), 16, 2, rgba.data(), ORIENTATION_TOPLEFT, 0));
    for (std::int32_t y = 0; y < 2; ++y) {
      for (std::int32_t x = 0; x < 16; ++x) {
        // Only red is compared: in these two palettes red equals green and blue.
        const Rgb want = palette[PixelAt(image->Row(y), x, 1)];
        EXPECT_EQ(TIFFGetR(rgba[y * 16 + x]), want.red) << x << "," << y;
      }
    }
  }
}

// The count of a field in the first directory of a little-endian file, read
// from the bytes themselves (libtiff would mend a wrong count on reading).
std::uint32_t RawFieldCount(const std::string& bytes, std::uint16_t tag) {
  // Reads a little-endian 16-bit value; bytes.at throws on a file too short, which gtest reports
  // as a failure.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(at)) |
                                      static_cast<std::uint8_t>(bytes.at(at + 1)) << 8);
  };
  auto u32 = [&](std::size_t at) { return std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16; };
  // Bytes 4 to 7 of the header hold the offset of the first directory, whose first two bytes count
  // its entries.
  const std::size_t ifd = u32(4);
  const std::uint16_t entries = u16(ifd);
  for (std::uint16_t e = 0; e < entries; ++e) {
    // Entries are 12 bytes after the 2-byte count: tag, type, then the 4-byte count read below; a
    // missing tag gives 0.
    const std::size_t at = ifd + 2 + 12u * e;
    if (u16(at) == tag) return u32(at + 4);
  }
  return 0;
}

// A ColorMap holds one entry per value of the depth: 16 for 4 bits. A 4-bit
// palette whose entries are (k, k, k) is near-black, not the ramp that
// BlackIsZero would mean, so it keeps its colours in a ColorMap.
TEST(TiffWriter, ColourMapHasOneEntryPerValueOfTheDepth) {
  Palette lowGreys;
  for (int k = 0; k < 16; ++k) {
    const auto v = static_cast<std::uint8_t>(k);
    lowGreys.push_back({v, v, v});
  }
  struct Case {
    int bits;
    Palette palette;
    std::uint32_t count;
  };
  // The expected count is 3 * 2^bits: 48 for 4 bits and 768 for 8, one red, green and blue value
  // per index.
  for (const Case& c : {Case{4, ColourPalette(4), 48}, Case{4, lowGreys, 48}, Case{8, ColourPalette(8), 768}}) {
    TempDir dir;
    auto image = NoiseImage(9, 3, c.bits, c.palette);
    image->SetTiffCompression(COMPRESSION_LZW);
    ASSERT_TRUE(WriteTiff(*image, PathText(dir / "p.tif")));
    EXPECT_EQ(RawFieldCount(testing::ReadFileBytes(dir / "p.tif"), TIFFTAG_COLORMAP), c.count);
    TiffPtr tif = OpenForReading(dir / "p.tif");
    ASSERT_TRUE(tif);
    EXPECT_EQ(Field<std::uint16_t>(tif.get(), TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_PALETTE);
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &red, &green, &blue));
    // The palettes here hold all 2^bits entries, so the last index checked is 15 or 255.
    const std::size_t last = c.palette.size() - 1;
    EXPECT_EQ(red[last], c.palette[last].red * 257);
    EXPECT_EQ(blue[last], c.palette[last].blue * 257);
  }
}

// Images the page fields cannot describe are refused, and the refusal is
// reported; Deflate asked for by its other code is written as 32946.
TEST(TiffWriter, CompressionAndDepthThatDoNotGoTogether) {
  struct Case {
    int bits;
    std::uint16_t compression;
    bool written;
    std::uint16_t stored;
  };
  // Fax codings refused at 4, 8 and 24 bits, JPEG at 1 and 4, CCITT RLE and the unknown 12345 at
  // 24; Adobe Deflate (8) is accepted and stored as 32946.
  const Case cases[] = {
      {8, COMPRESSION_CCITTFAX3, false, 0},      {24, COMPRESSION_CCITTFAX4, false, 0},
      {4, COMPRESSION_CCITTFAX4, false, 0},      {1, COMPRESSION_JPEG, false, 0},
      {4, COMPRESSION_JPEG, false, 0},           {24, COMPRESSION_CCITTRLE, false, 0},
      {24, 12345, false, 0},                     {24, COMPRESSION_ADOBE_DEFLATE, true, COMPRESSION_DEFLATE},
      {1, COMPRESSION_ADOBE_DEFLATE, true, COMPRESSION_DEFLATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, compression " << c.compression);
    TempDir dir;
    // 1-bit pages get black-first; the empty palette makes NoiseImage use a grey ramp at 8 or 4
    // bits and none at 24.
    auto image = NoiseImage(10, 4, c.bits, c.bits == 1 ? BlackWhitePalette() : Palette{});
    image->SetTiffCompression(c.compression);
    EXPECT_EQ(WriteTiff(*image, PathText(dir / "p.tif")), c.written);
    // A refused write leaves no file to inspect.
    if (!c.written) continue;
    TiffPtr tif = OpenForReading(dir / "p.tif");
    ASSERT_TRUE(tif);
    EXPECT_EQ(Field<std::uint16_t>(tif.get(), TIFFTAG_COMPRESSION), c.stored);
  }
}

// Pages joined on one stream: each its own directory with NewSubfileType,
// PageNumber (n, n) and PageName "Page n". A page refused before its first
// strip leaves no trace and the next page is written whole.
TEST(TiffWriter, PagesOfAMultipageFile) {
  TempDir dir;
  const auto path = dir / "joined.tif";
  std::FILE* stream = OpenFile(PathText(path), "w+b");
  ASSERT_NE(stream, nullptr);
  // The handle writes through a stream the test opened and still owns after TIFFClose.
  TIFF* tif = OpenTiffOnStream(stream, "joined", "w");
  ASSERT_NE(tif, nullptr);

  auto first = NoiseImage(40, 30, 1, BlackWhitePalette(), 1);
  first->SetTiffCompression(COMPRESSION_CCITTFAX4);
  first->SetResolution(200, 200);
  // Read back below as SubfileType 2, page number and count 1, and name "Page 1".
  EXPECT_TRUE(WriteTiffDirectory(tif, *first, {2, 1}));

  // Row 0 fails, so the 300-row page is refused before its first strip is written.
  testing::FailingImage unreadable(NoiseImage(40, 300, 24, {}, 2), 0);
  unreadable.SetTiffCompression(COMPRESSION_LZW);
  EXPECT_FALSE(WriteTiffDirectory(tif, unreadable, {2, 2}));
  auto deep = NoiseImage(40, 30, 8, {}, 2);
  deep->SetTiffCompression(COMPRESSION_CCITTFAX4);
  // Refused by the depth and compression check, with no directory left behind.
  EXPECT_FALSE(WriteTiffDirectory(tif, *deep, {2, 2}));

  auto second = NoiseImage(33, 20, 24, {}, 3);
  second->SetTiffCompression(COMPRESSION_DEFLATE);
  second->SetResolution(600, 600);
  // Given page number 2 again after the two refusals; it becomes the file's second directory.
  EXPECT_TRUE(WriteTiffDirectory(tif, *second, {2, 2}));
  TIFFClose(tif);
  // The stream stays open for its owner.
  EXPECT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
  EXPECT_EQ(std::fclose(stream), 0);

  TiffPtr in = OpenForReading(path);
  ASSERT_TRUE(in);
  // Two directories: neither refused page left one.
  EXPECT_EQ(TIFFNumberOfDirectories(in.get()), 2);
  struct Expected {
    MemoryImage* image;
    std::uint16_t compression;
    float dpi;
  };
  const Expected pages[] = {{first.get(), COMPRESSION_CCITTFAX4, 200.0f}, {second.get(), COMPRESSION_DEFLATE, 600.0f}};
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    // Directories are counted from 0, pages from 1.
    ASSERT_TRUE(TIFFSetDirectory(in.get(), static_cast<tdir_t>(n - 1)));
    const Expected& e = pages[n - 1];
    EXPECT_EQ(Field<std::uint32_t>(in.get(), TIFFTAG_SUBFILETYPE), 2u);
    std::uint16_t number = 0, count = 0;
    ASSERT_TRUE(TIFFGetField(in.get(), TIFFTAG_PAGENUMBER, &number, &count));
    EXPECT_EQ(number, n);
    EXPECT_EQ(count, n);
    EXPECT_STREQ(Field<char*>(in.get(), TIFFTAG_PAGENAME), ("Page " + std::to_string(n)).c_str());
    EXPECT_EQ(Field<std::uint16_t>(in.get(), TIFFTAG_COMPRESSION), e.compression);
    EXPECT_EQ(Field<float>(in.get(), TIFFTAG_XRESOLUTION), e.dpi);
    EXPECT_EQ(Field<std::uint32_t>(in.get(), TIFFTAG_IMAGEWIDTH), static_cast<std::uint32_t>(e.image->format().width));
    const auto rows = DecodedRows(in.get());
    const bool inverted = e.image->format().bitsPerPixel == 1;
    for (std::int32_t y = 0; y < e.image->format().height; ++y) {
      for (std::size_t i = 0; i < e.image->rowBytes(); ++i) {
        // Whole bytes are compared: 40 pixels at 1 bit and 33 at 24 bits fill their rows, so there
        // are no padding bits.
        const std::uint8_t want = inverted ? static_cast<std::uint8_t>(~e.image->Row(y)[i]) : e.image->Row(y)[i];
        ASSERT_EQ(rows[y][i], want) << "row " << y << " byte " << i;
      }
    }
  }
}

// Each page through its own handle on the same stream: "w" for the first,
// "a" for the ones after it, as a file is joined page by page.
TEST(TiffWriter, PagesAppendedThroughNewHandles) {
  TempDir dir;
  const auto path = dir / "joined.tif";
  std::FILE* stream = OpenFile(PathText(path), "w+b");
  ASSERT_NE(stream, nullptr);
  std::vector<std::unique_ptr<MemoryImage>> pages;
  const int depths[] = {24, 1, 8};
  // Widths 301, 302 and 303 with these depths and codings, so each page differs in size and kind.
  const std::uint16_t compressions[] = {COMPRESSION_LZW, COMPRESSION_CCITTFAX3, COMPRESSION_PACKBITS};
  for (int n = 1; n <= 3; ++n) {
    auto image = NoiseImage(300 + n, 50, depths[n - 1], depths[n - 1] == 1 ? BlackWhitePalette() : Palette{},
                            static_cast<std::uint32_t>(n));
    image->SetTiffCompression(compressions[n - 1]);
    // "w" starts the file with a header; "a" adds a directory to the file already on the stream.
    TIFF* tif = OpenTiffOnStream(stream, "joined", n == 1 ? "w" : "a");
    ASSERT_NE(tif, nullptr) << n;
    EXPECT_TRUE(WriteTiffDirectory(tif, *image, {2, n})) << n;
    // Closing each handle finishes its directory before the next handle reads the file to append.
    TIFFClose(tif);
    pages.push_back(std::move(image));
  }
  EXPECT_EQ(std::fclose(stream), 0);

  TiffPtr in = OpenForReading(path);
  ASSERT_TRUE(in);
  ASSERT_EQ(TIFFNumberOfDirectories(in.get()), 3);
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(TIFFSetDirectory(in.get(), static_cast<tdir_t>(n - 1)));
    EXPECT_STREQ(Field<char*>(in.get(), TIFFTAG_PAGENAME), ("Page " + std::to_string(n)).c_str());
    const MemoryImage& page = *pages[n - 1];
    EXPECT_EQ(Field<std::uint32_t>(in.get(), TIFFTAG_IMAGEWIDTH), static_cast<std::uint32_t>(page.format().width));
    const auto rows = DecodedRows(in.get());
    ASSERT_EQ(rows.size(), 50u);
    const bool inverted = page.format().bitsPerPixel == 1;
    for (std::int32_t y = 0; y < 50; ++y) {
      for (std::size_t i = 0; i < page.rowBytes(); ++i) {
        const std::uint8_t want = inverted ? static_cast<std::uint8_t>(~page.Row(y)[i]) : page.Row(y)[i];
        const bool last = i + 1 == page.rowBytes() && page.format().width * page.format().bitsPerPixel % 8 != 0;
        // Only the 1-bit page, 302 pixels wide, has a partial last byte: 302 % 8 = 6 gives 0xFC.
        // Padding is left out because inverting want turned its zero bits to ones.
        const std::uint8_t mask = last ? static_cast<std::uint8_t>(0xFF << (8 - page.format().width % 8)) : 0xFF;
        ASSERT_EQ(rows[y][i] & mask, want & mask) << "row " << y << " byte " << i;
      }
    }
  }
}

// A stream that holds something else than TIFF gives no handle for reading
// or appending (an empty one can be appended to: it becomes a new file).
TEST(TiffWriter, NoHandleOnAStreamWithoutTiff) {
  TempDir dir;
  struct Case {
    const char* content;
    const char* mode;
  };
  // Empty and non-TIFF content for reading, non-TIFF content for appending; each must give no
  // handle.
  for (const Case& c : {Case{"", "r"}, Case{"not a tiff at all", "r"}, Case{"not a tiff at all", "a"}}) {
    // The file is written first because "r+b" opens only an existing file.
    testing::WriteFileBytes(dir / "x", c.content);
    std::FILE* stream = OpenFile(PathText(dir / "x"), "r+b");
    ASSERT_NE(stream, nullptr);
    TIFF* tif = OpenTiffOnStream(stream, "x", c.mode);
    EXPECT_EQ(tif, nullptr) << c.mode << " '" << c.content << "'";
    // Closes a handle that came back despite the failed expectation, so it is not leaked.
    if (tif) TIFFClose(tif);
    EXPECT_EQ(std::fclose(stream), 0);
  }
}

// A page whose rows fail after its first strip ends the file: the pages
// before it stay readable, no page with missing strips appears, and later
// pages are refused rather than written behind a broken one.
TEST(TiffWriter, PageFailingMidwayEndsTheFile) {
  TempDir dir;
  const auto path = dir / "joined.tif";
  std::FILE* stream = OpenFile(PathText(path), "w+b");
  ASSERT_NE(stream, nullptr);
  TIFF* tif = OpenTiffOnStream(stream, "joined", "w");
  ASSERT_NE(tif, nullptr);
  auto good = NoiseImage(40, 30, 24, {}, 1);
  good->SetTiffCompression(COMPRESSION_LZW);
  EXPECT_TRUE(WriteTiffDirectory(tif, *good, {2, 1}));
  // Rows of 120 bytes give 68 rows per strip, so row 250 falls in the fourth strip, after three
  // strips are already written.
  testing::FailingImage broken(NoiseImage(40, 300, 24, {}, 2), 250);
  broken.SetTiffCompression(COMPRESSION_LZW);
  EXPECT_FALSE(WriteTiffDirectory(tif, broken, {2, 2}));
  // The same page that was written first is now refused, because the broken page ended the file.
  EXPECT_FALSE(WriteTiffDirectory(tif, *good, {2, 2}));
  TIFFClose(tif);
  EXPECT_EQ(std::fclose(stream), 0);

  TiffPtr in = OpenForReading(path);
  ASSERT_TRUE(in);
  // Only the first page's directory is left.
  EXPECT_EQ(TIFFNumberOfDirectories(in.get()), 1);
  const auto rows = DecodedRows(in.get());
  ASSERT_EQ(rows.size(), 30u);
  // The last row of the surviving page decodes byte for byte as written.
  EXPECT_EQ(rows[29], std::vector<std::uint8_t>(good->Row(29), good->Row(29) + good->rowBytes()));
}

}  // namespace
}  // namespace ostrel::imaging
