/*
 * Checks the TIFF reader ReadTiff by writing pages with libtiff or by hand-built bytes, reading
 * them back, and comparing the reported format and every row from ReadAllRows with expected
 * values. WriteTiffFile turns a TiffSpec into a one-directory file in strips. TiffReaderTest
 * supplies a temporary directory and the write-then-read path. Cases supplies the table of
 * formats. Further tests cover orientation and tiles, JPEG, resolution, and damaged or lying
 * files, which must come back as nullptr, some with a specific ReadFailure reason.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "service/imaging/fallback_readers.h"
#include "service/imaging/reader_test_support.h"
#include "test_support/temp_dir.h"

// Cases name only the fields they set; the others keep their defaults.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace ostrel::imaging {
namespace {

using testing::ReadAllRows;
using testing::Rows;

// What the test writes with libtiff: the fields and the stored rows.
struct TiffSpec {
  // Width and height default to 1, so a spec that sets only one row of one byte gives a one-pixel
  // 8-bit grey page, as ResolutionInDotsPerInch uses.
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint16_t samples = 1;
  std::uint16_t bits = 8;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t compression = COMPRESSION_NONE;
  // Each part needs 2^bits entries, as the cases build it: 3 * 256 values for 8 bits and 3 * 16
  // for 4 bits.
  std::vector<std::uint16_t> colourMap;  // red, green and blue parts one after the other
  // Needs at least height rows, because WriteTiffFile reads rows[y] for every y below height;
  // 1-bit pixels are packed with the first pixel in the top bit.
  Rows rows;                             // as stored, one scanline each
  // Called after the fixed fields and the colour map and before any scanline, so it can override
  // earlier values such as RowsPerStrip.
  std::function<void(TIFF*)> extra;      // more fields
};

// A failing ASSERT here returns only from this function, so the calling test goes on and then
// fails on its own read checks.
void WriteTiffFile(const std::filesystem::path& path, const TiffSpec& s) {
  TIFF* tif = TIFFOpen(path.string().c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Eight rows per strip means taller pages span several strips; tests that need a single strip
  // set RowsPerStrip again through extra.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u);
  if (!s.colourMap.empty()) {
    const std::size_t n = s.colourMap.size() / 3;
    // The map is split into equal thirds, so for 768 values red starts at index 0, green at 256
    // and blue at 512, matching the indices Cases writes to.
    TIFFSetField(tif, TIFFTAG_COLORMAP, s.colourMap.data(), s.colourMap.data() + n, s.colourMap.data() + 2 * n);
  }
  if (s.extra) s.extra(tif);
  for (std::uint32_t y = 0; y < s.height; ++y) {
    // Copied, so the non-const buffer handed to libtiff is never the spec's own row.
    std::vector<std::uint8_t> row = s.rows[y];
    // Sample 0 is the only one, because the planar configuration is contiguous; libtiff returns 1
    // on success.
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  // Closing flushes the last strip and writes the directory; a read before this would see an
  // unfinished file.
  TIFFClose(tif);
}

class TiffReaderTest : public ::testing::Test {
 protected:
  // Every call overwrites the same page.tif, so cases run in a loop need no names of their own.
  ImagePtr WriteAndRead(const TiffSpec& spec) {
    const auto path = dir_ / "page.tif";
    WriteTiffFile(path, spec);
    return ReadFile(path);
  }
  // The file is closed as soon as ReadTiff returns, so everything the tests later check comes from
  // the returned image alone.
  ImagePtr ReadFile(const std::filesystem::path& path) {
    std::FILE* file = testing::OpenForReading(path);
    ImagePtr image = ReadTiff(file);
    std::fclose(file);
    return image;
  }
  testing::TempDir dir_;
};

// Entry k is k * 255 / (entries - 1) in integer arithmetic, so 16 entries step by 17 (1 gives 17,
// 15 gives 255). whiteFirst reverses the list so that entry 0 is white. entries must be at least
// 2, otherwise the division is by zero.
Palette Greys(int entries, bool whiteFirst) {
  Palette p;
  for (int k = 0; k < entries; ++k) {
    const auto v = static_cast<std::uint8_t>(k * 255 / (entries - 1));
    p.push_back({v, v, v});
  }
  if (whiteFirst) std::reverse(p.begin(), p.end());
  return p;
}

// Grows the palette to n entries, filling new ones with Rgb{}. For example, the 2-bit case expects
// its 4 greys followed by 252 such entries, because it is read as 8 bits.
Palette PadTo(Palette p, std::size_t n) {
  p.resize(n, Rgb{});
  return p;
}

// bits and palette are the expected format values; rows are the expected output of ReadAllRows,
// which may differ from the stored rows.
struct Case {
  const char* name;
  TiffSpec spec;
  int bits;
  Palette palette;
  Rows rows;
};

std::vector<Case> Cases() {
  // Width 10 needs two bytes per row; 0xC0 sets only the top two bits of the second byte, the
  // pixels at x 8 and 9.
  const Rows oneBit = {{0xA5, 0xC0}, {0x0F, 0x80}};
  // The six padding bits of each second byte are set here, yet the expected rows are oneBit, so
  // the reader must clear bits past the width.
  const Rows oneBitUntidy = {{0xA5, 0xFF}, {0x0F, 0xBF}};  // bits past the width set
  // WhiteIsZero keeps the stored bits and flips the palette instead. The 2-bit row 0x1B splits
  // into 00 01 10 11, giving indices 0 to 3. The 4-bit row 0x0F 0x70 holds the pixels 0, 15 and 7
  // plus one padding nibble. For 16 bits on a little-endian host, the bytes 0x34 0x12 form 0x1234
  // and the kept high byte is 0x12.
  std::vector<Case> cases = {
      {"1 bit WhiteIsZero, LZW",
       {.width = 10, .height = 2, .bits = 1, .photometric = PHOTOMETRIC_MINISWHITE, .compression = COMPRESSION_LZW,
        .rows = oneBitUntidy},
       1, {{255, 255, 255}, {0, 0, 0}}, oneBit},
      {"1 bit BlackIsZero, CCITT Group 4",
       {.width = 10, .height = 2, .bits = 1, .compression = COMPRESSION_CCITTFAX4, .rows = oneBit},
       1, {{0, 0, 0}, {255, 255, 255}}, oneBit},
      {"1 bit BlackIsZero, CCITT Group 3",
       {.width = 10, .height = 2, .bits = 1, .compression = COMPRESSION_CCITTFAX3, .rows = oneBit},
       1, {{0, 0, 0}, {255, 255, 255}}, oneBit},
      {"2 bits grey become 8",
       {.width = 4, .height = 1, .bits = 2, .rows = {{0x1B}}},
       8, PadTo({{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}}, 256), {{0, 1, 2, 3}}},
      {"4 bits grey, PackBits",
       {.width = 3, .height = 1, .bits = 4, .compression = COMPRESSION_PACKBITS, .rows = {{0x0F, 0x70}}},
       4, Greys(16, false), {{0x0F, 0x70}}},
      {"8 bits grey, Deflate",
       {.width = 3, .height = 1, .compression = COMPRESSION_ADOBE_DEFLATE, .rows = {{0, 128, 255}}},
       8, Greys(256, false), {{0, 128, 255}}},
      {"8 bits WhiteIsZero",
       {.width = 2, .height = 1, .photometric = PHOTOMETRIC_MINISWHITE, .rows = {{0, 255}}},
       8, Greys(256, true), {{0, 255}}},
      {"16 bits grey keep the high byte",
       {.width = 2, .height = 1, .bits = 16, .rows = {{0x34, 0x12, 0xFF, 0xAB}}},
       8, Greys(256, false), {{0x12, 0xAB}}},
      {"grey with alpha: alpha dropped",
       {.width = 2, .height = 1, .samples = 2, .rows = {{10, 0, 200, 128}},
        .extra = [](TIFF* t) {
          // Marks the second sample of each pixel as unassociated alpha; the expected row keeps
          // only the first samples, 10 and 200.
          const std::uint16_t unassociated = EXTRASAMPLE_UNASSALPHA;
          TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &unassociated);
        }},
       8, Greys(256, false), {{10, 200}}},
      {"RGB, PackBits",
       {.width = 2, .height = 2, .samples = 3, .photometric = PHOTOMETRIC_RGB, .compression = COMPRESSION_PACKBITS,
        .rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}},
       24, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}},
      {"RGB with alpha: alpha dropped",
       {.width = 2, .height = 1, .samples = 4, .photometric = PHOTOMETRIC_RGB,
        .rows = {{1, 2, 3, 0, 4, 5, 6, 255}},
        .extra = [](TIFF* t) {
          // The fourth sample becomes alpha, and the expected row keeps only the three colour
          // bytes of each pixel.
          const std::uint16_t unassociated = EXTRASAMPLE_UNASSALPHA;
          TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &unassociated);
        }},
       24, {}, {{1, 2, 3, 4, 5, 6}}},
      {"RGB 16 bits keep the high byte",
       {.width = 1, .height = 1, .samples = 3, .bits = 16, .photometric = PHOTOMETRIC_RGB,
        .rows = {{0x01, 0x10, 0x02, 0x20, 0x03, 0x30}}},
       24, {}, {{0x10, 0x20, 0x30}}},
  };
  // An 8-bit palette: 16-bit colour map values keep their high byte.
  std::vector<std::uint16_t> map(3 * 256, 0);
  // 0xFF00 keeps its high byte, giving 255 in palette entry 1.
  map[1] = 0xFF00;            // red of entry 1
  // 0x8000 gives 128.
  map[256 + 2] = 0x8000;      // green of entry 2
  // 0x1234 gives 0x12, so the low byte is dropped rather than rounded.
  map[512 + 255] = 0x1234;    // blue of entry 255
  Palette palette(256);
  palette[1] = {255, 0, 0};
  palette[2] = {0, 128, 0};
  palette[255] = {0, 0, 0x12};
  cases.push_back({"8 bits palette",
                   {.width = 3, .height = 1, .photometric = PHOTOMETRIC_PALETTE, .colourMap = map, .rows = {{1, 2, 255}}},
                   8, palette, {{1, 2, 255}}});
  // A 4-bit palette written with 8-bit values, as some writers do.
  std::vector<std::uint16_t> small(3 * 16, 0);
  // Red of entry 3 is 200, which fits in 8 bits. The expected palette keeps it as 200; taking the
  // high byte would give 0. The row 0x30 holds the pixels 3 and 0.
  small[3] = 200;
  cases.push_back({"4 bits palette with 8-bit colour map values",
                   {.width = 2, .height = 1, .bits = 4, .photometric = PHOTOMETRIC_PALETTE, .colourMap = small,
                    .rows = {{0x30}}},
                   4, PadTo({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {200, 0, 0}}, 16), {{0x30}}});
  return cases;
}

// SCOPED_TRACE names the failing case. The compression tag must come back exactly as written, and
// the width must equal the spec's width.
TEST_F(TiffReaderTest, ReadsTheFirstDirectoryToTheExactPixels) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ImagePtr image = WriteAndRead(c.spec);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format().width, static_cast<std::int32_t>(c.spec.width));
    EXPECT_EQ(image->format().bitsPerPixel, c.bits);
    EXPECT_EQ(image->format().palette, c.palette);
    EXPECT_EQ(image->format().tiffCompression, c.spec.compression);
    EXPECT_EQ(ReadAllRows(*image), c.rows);
  }
}

TEST_F(TiffReaderTest, ReadsTilesAndOtherOrientationsThroughRgba) {
  // 3 x 150, first stored row at the bottom (orientation 4): the loaded
  // picture is the stored rows in reverse order, across several bands.
  const std::uint32_t height = 150;
  TiffSpec spec{.width = 3, .height = height, .samples = 3, .photometric = PHOTOMETRIC_RGB,
                .extra = [](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT); }};
  Rows expected(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    // The first byte of stored row y is y, so a reversed order shows in every row; y stays below
    // 256, so there is no wrap.
    const auto v = static_cast<std::uint8_t>(y);
    spec.rows.push_back({v, 0, 1, v, 2, 3, v, 4, 5});
    // Stored row y is expected at picture row 149 - y, so stored row 0 ends up last.
    expected[height - 1 - y] = spec.rows.back();
  }
  ImagePtr image = WriteAndRead(spec);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format().bitsPerPixel, 24);
  EXPECT_EQ(ReadAllRows(*image), expected);

  // LZW tiles of 16 x 16 over a 20 x 70 picture.
  const auto path = dir_ / "tiled.tif";
  TIFF* tif = TIFFOpen(path.string().c_str(), "w");
  ASSERT_NE(tif, nullptr);
  // Neither 20 nor 70 is a multiple of 16, so tiles cover 32 x 80 in 2 x 5 = 10 tiles, and the
  // right and bottom tiles extend past the picture.
  const std::uint32_t w = 20, h = 70;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
  // Red is x, green is y and blue is x + y; within the written tiles x + y is at most 31 + 79 =
  // 110, so no value wraps.
  auto pixel = [](std::uint32_t x, std::uint32_t y) {
    return Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x + y)};
  };
  std::vector<std::uint8_t> tile(16 * 16 * 3);
  for (std::uint32_t ty = 0; ty < h; ty += 16) {
    for (std::uint32_t tx = 0; tx < w; tx += 16) {
      for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
          const Rgb c = pixel(tx + x, ty + y);
          tile[(y * 16 + x) * 3] = c.red;
          tile[(y * 16 + x) * 3 + 1] = c.green;
          tile[(y * 16 + x) * 3 + 2] = c.blue;
        }
      }
      // TIFFWriteTile returns the bytes written, or -1 on failure; tile content outside 20 x 70 is
      // written but must not appear in the output.
      ASSERT_GT(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
    }
  }
  TIFFClose(tif);
  image = ReadFile(path);
  ASSERT_NE(image, nullptr);
  // The expected rows come from the same pixel function, limited to the 20 x 70 picture.
  Rows tiled(h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgb c = pixel(x, y);
      tiled[y].insert(tiled[y].end(), {c.red, c.green, c.blue});
    }
  }
  EXPECT_EQ(ReadAllRows(*image), tiled);
}

TEST_F(TiffReaderTest, JpegCompressedPagesDecode) {
  // JPEG is lossy, so each channel of the flat colour 200, 40, 90 may be off by up to 3.
  for (std::uint16_t photometric : {PHOTOMETRIC_RGB, PHOTOMETRIC_YCBCR}) {
    SCOPED_TRACE(photometric);
    TiffSpec spec{.width = 16, .height = 16, .samples = 3, .photometric = photometric, .compression = COMPRESSION_JPEG,
                  .extra = [photometric](TIFF* t) {
                    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 100);
                    // Makes libtiff convert the RGB rows to YCbCr while writing, so the same row
                    // bytes serve both passes.
                    if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                    // One strip of all 16 rows instead of WriteTiffFile's 8.
                    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
                  }};
    for (int y = 0; y < 16; ++y) {
      std::vector<std::uint8_t> row;
      for (int x = 0; x < 16; ++x) row.insert(row.end(), {200, 40, 90});
      spec.rows.push_back(row);
    }
    ImagePtr image = WriteAndRead(spec);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format().tiffCompression, COMPRESSION_JPEG);
    const Rows rows = ReadAllRows(*image);
    // Only the row count and the pixel values are checked here, not the palette or bits per pixel.
    ASSERT_EQ(rows.size(), 16u);
    for (const auto& row : rows) {
      for (int x = 0; x < 16; ++x) {
        EXPECT_NEAR(row[x * 3], 200, 3);
        EXPECT_NEAR(row[x * 3 + 1], 40, 3);
        EXPECT_NEAR(row[x * 3 + 2], 90, 3);
      }
    }
  }
}

TEST_F(TiffReaderTest, ResolutionInDotsPerInch) {
  const struct {
    float x, y;
    std::uint16_t unit;  // 0: no fields at all
    std::int32_t xDpi, yDpi;
  } table[] = {
      {300, 600, RESUNIT_INCH, 300, 600},
      {118.11f, 236.22f, RESUNIT_CENTIMETER, 300, 600},  // value * 2.54 + 0.5, truncated
      {72.9f, 72.9f, RESUNIT_NONE, 72, 72},
      {0.5f, 1, RESUNIT_INCH, 96, 1},                    // below 1 gives 96
      {0.5f, 0.9f, RESUNIT_CENTIMETER, 96, 96},
      {0, 0, 0, 96, 96},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.x);
    // A one-pixel page whose single byte is 0.
    TiffSpec spec{.rows = {{0}}};
    if (c.unit != 0) {
      // Capturing c by reference is sound, because extra runs inside WriteAndRead in this same
      // iteration.
      spec.extra = [&c](TIFF* t) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, c.x);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, c.y);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, c.unit);
      };
    }
    ImagePtr image = WriteAndRead(spec);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format().xDpi, c.xDpi);
    EXPECT_EQ(image->format().yDpi, c.yDpi);
  }
}

// 100000 pixels of 65535 samples each in one row of a 40-byte file.
std::string HugeScanlineTiff() {
  testing::ByteBuilder b;
  // Little-endian header with the first directory at offset 8, followed by a count of 8 entries.
  b.Bytes({'I', 'I', 42, 0}).U32(8).U16(8);
  // Every entry has a count of 1 and keeps its value in the 4-byte field; a SHORT fills the first
  // two bytes and is padded with zeros.
  auto entry = [&b](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
    b.U16(tag).U16(type).U32(1);
    if (type == 3) {
      b.U16(value).U16(0);
    } else {
      b.U32(value);
    }
  };
  entry(256, 4, 100000);  // ImageWidth
  entry(257, 3, 1);       // ImageLength
  entry(258, 3, 8);       // BitsPerSample
  entry(262, 3, 1);       // BlackIsZero
  entry(273, 4, 0);       // StripOffsets
  // One scanline would need 100000 * 65535 = 6,553,500,000 bytes.
  entry(277, 3, 65535);   // SamplesPerPixel
  entry(278, 3, 1);       // RowsPerStrip
  entry(279, 4, 40);      // StripByteCounts
  // A next-directory offset of 0 ends the chain after this directory.
  b.U32(0);
  return b.str();
}

TEST_F(TiffReaderTest, BrokenFilesFailCleanly) {
  // With 8-row strips, the 64 rows make 8 LZW strips; x * y is truncated to a byte, so rows
  // differ.
  TiffSpec spec{.width = 64, .height = 64, .compression = COMPRESSION_LZW};
  for (int y = 0; y < 64; ++y) {
    std::vector<std::uint8_t> row(64);
    for (int x = 0; x < 64; ++x) row[x] = static_cast<std::uint8_t>(x * y);
    spec.rows.push_back(row);
  }
  const auto path = dir_ / "whole.tif";
  WriteTiffFile(path, spec);
  const std::string bytes = testing::ReadFileBytes(path);
  // Each variant must make ReadTiff return nullptr. The directory-offset case keeps the rest of
  // the valid file but points the first directory far past its end.
  const std::pair<const char*, std::string> broken[] = {
      {"empty", ""},
      {"header only", bytes.substr(0, 8)},
      {"cut in the middle", bytes.substr(0, bytes.size() / 2)},
      {"not a TIFF", std::string(100, 'x')},
      {"directory offset past the end", std::string("II*\0\xFF\xFF\xFF\x7F", 8) + bytes.substr(8)},
      {"scanlines of gigabytes", HugeScanlineTiff()},
  };
  for (const auto& [name, content] : broken) {
    SCOPED_TRACE(name);
    // The same name is overwritten each round.
    testing::WriteFileBytes(dir_ / "broken.tif", content);
    EXPECT_EQ(ReadFile(dir_ / "broken.tif"), nullptr);
  }
}

// A fax page whose one strip holds 64 of the 128 rows the page claims: the
// fax decoders only warn and fill the rest, and such a page does not load.
TEST_F(TiffReaderTest, FaxPagesWithRowsMissingDoNotLoad) {
  // Writes a 64-row page as one strip, copies that strip's encoded bytes, then writes a 128-row
  // page that holds the same bytes as its only strip.
  for (const std::uint16_t compression : {COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4}) {
    SCOPED_TRACE(compression);
    TiffSpec half{.width = 64, .height = 64, .bits = 1, .photometric = PHOTOMETRIC_MINISWHITE,
                  .compression = compression, .extra = [](TIFF* t) { TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64u); }};
    for (int y = 0; y < 64; ++y) {
      // Each row is filled with one byte, y * 37 truncated, so rows differ.
      half.rows.push_back(std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(y * 37)));
    }
    WriteTiffFile(dir_ / "half.tif", half);
    TIFF* in = TIFFOpen((dir_ / "half.tif").string().c_str(), "r");
    ASSERT_NE(in, nullptr);
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(TIFFRawStripSize(in, 0)));
    ASSERT_EQ(TIFFReadRawStrip(in, 0, strip.data(), static_cast<tmsize_t>(strip.size())), static_cast<tmsize_t>(strip.size()));
    TIFFClose(in);
    // The half page must load, so the later failure can come only from the claimed height.
    ASSERT_NE(ReadFile(dir_ / "half.tif"), nullptr);

    TIFF* out = TIFFOpen((dir_ / "claimed.tif").string().c_str(), "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 64u);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 128u);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    // One strip for all 128 rows, so the 64 encoded rows are all the data the page has.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 128u);
    ASSERT_EQ(TIFFWriteRawStrip(out, 0, strip.data(), static_cast<tmsize_t>(strip.size())), static_cast<tmsize_t>(strip.size()));
    TIFFClose(out);
    std::FILE* file = testing::OpenForReading(dir_ / "claimed.tif");
    // Starting at None shows that ReadTiff set the reason itself.
    ReadFailure why = ReadFailure::None;
    EXPECT_EQ(ReadTiff(file, &why), nullptr);
    EXPECT_EQ(why, ReadFailure::EndsEarly);
    std::fclose(file);
  }
}

// Sets a SHORT or LONG field of the first directory of a little-endian file
// in place.
void SetShortOrLongField(std::string& bytes, std::uint16_t tag, std::uint32_t value) {
  // Reads a byte as unsigned, so shifting it never drags in sign bits.
  auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes.at(i))); };
  // Bytes 4 to 7 hold the first directory offset, least significant byte first.
  const std::size_t ifd = at(4) | at(5) << 8 | at(6) << 16 | at(7) << 24;
  const std::size_t entries = at(ifd) | at(ifd + 1) << 8;
  for (std::size_t e = 0; e < entries; ++e) {
    // Entries follow the 2-byte count, 12 bytes each: tag, type, count and a 4-byte value field.
    const std::size_t entry = ifd + 2 + 12 * e;
    if ((at(entry) | at(entry + 1) << 8) != tag) continue;
    // SHORT values fill the first two bytes of the value field, and every other type is written as
    // four, so only single inline values are handled.
    const int size = (at(entry + 2) | at(entry + 3) << 8) == TIFF_SHORT ? 2 : 4;
    for (int b = 0; b < size; ++b) bytes[entry + 8 + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
    return;
  }
  // A missing tag is a non-fatal failure that leaves the bytes unchanged.
  ADD_FAILURE() << "no field " << tag;
}

// A JPEG-compressed page whose strip is closed by an end marker half-way:
// libjpeg, inside libtiff, only warns and fills the rest with grey. And the
// page whose header claims far more pixels than its JPEG data could hold.
TEST_F(TiffReaderTest, JpegPagesWithRowsMissingDoNotLoad) {
  // All 64 rows go in one strip, so strip 0 holds the whole JPEG stream.
  TiffSpec spec{.width = 64, .height = 64, .samples = 3, .photometric = PHOTOMETRIC_RGB,
                .compression = COMPRESSION_JPEG, .extra = [](TIFF* t) { TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64u); }};
  for (int y = 0; y < 64; ++y) {
    std::vector<std::uint8_t> row;
    for (int x = 0; x < 64; ++x) {
      // The channels are x * 4, y * 4 and x * y, so the page is not flat.
      row.insert(row.end(), {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                             static_cast<std::uint8_t>(x * y)});
    }
    spec.rows.push_back(row);
  }
  WriteTiffFile(dir_ / "whole.tif", spec);
  // The undamaged file must load, so the failures below come from the edits alone.
  ASSERT_NE(ReadFile(dir_ / "whole.tif"), nullptr);
  TIFF* tif = TIFFOpen((dir_ / "whole.tif").string().c_str(), "r");
  ASSERT_NE(tif, nullptr);
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
  // Only strip 0 exists, because RowsPerStrip equals the height.
  const std::size_t start = static_cast<std::size_t>(offsets[0]);
  const std::size_t count = static_cast<std::size_t>(counts[0]);
  TIFFClose(tif);

  std::string bytes = testing::ReadFileBytes(dir_ / "whole.tif");
  {
    // The same file claiming 20000 x 20000 pixels.
    std::string claiming = bytes;
    SetShortOrLongField(claiming, TIFFTAG_IMAGEWIDTH, 20000);
    SetShortOrLongField(claiming, TIFFTAG_IMAGELENGTH, 20000);
    // RowsPerStrip grows too, so the small JPEG strip stays the only one for all 20000 rows, far
    // more than its bytes could hold.
    SetShortOrLongField(claiming, TIFFTAG_ROWSPERSTRIP, 20000);
    testing::WriteFileBytes(dir_ / "claiming.tif", claiming);
    std::FILE* file = testing::OpenForReading(dir_ / "claiming.tif");
    ReadFailure why = ReadFailure::None;
    EXPECT_EQ(ReadTiff(file, &why), nullptr);
    EXPECT_EQ(why, ReadFailure::LargerThanFile);
    std::fclose(file);
  }
  // Offset of the middle of the strip: for a count of 1001 it is start + 500.
  const std::size_t half = start + count / 2;
  // Overwrites the second half with the JPEG end marker and zeros while keeping the file length.
  // For a count of 1001, the 501 bytes become the marker plus 499 zeros, which needs at least 2
  // bytes there.
  bytes.replace(half, count - count / 2, std::string("\xFF\xD9", 2) + std::string(count - count / 2 - 2, '\0'));
  testing::WriteFileBytes(dir_ / "cut.tif", bytes);
  std::FILE* file = testing::OpenForReading(dir_ / "cut.tif");
  ReadFailure why = ReadFailure::None;
  EXPECT_EQ(ReadTiff(file, &why), nullptr);
  EXPECT_EQ(why, ReadFailure::EndsEarly);
  std::fclose(file);
}

}  // namespace
}  // namespace ostrel::imaging
