/*
 * Tests the page bitmap writer by writing pages through PageBitmapWriter and reading them back
 * with the imaging loader, checking row order, channel order, palette and resolution. A writer is
 * used in a fixed order: Open, then one WriteRow per raster row, then Commit or Discard. Further
 * cases cover the shapes CheckPageShape refuses, and show that a page's name appears only after a
 * whole Commit and never replaces an existing file. They also show that a failed write leaves
 * nothing behind, and that dpi survives the trip to pixels per metre and back.
 */
#include "printer/page_bitmap.h"

#include <sys/resource.h>
#include <signal.h>

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/imaging/bmp_reader.h"
#include "service/imaging/load.h"
#include "test_support/temp_dir.h"

namespace ostrel::printer {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Collects the bare file names in the folder, in the order the directory iterator yields them; the
// checks below compare it only with empty or one-name lists.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

// Writes a page whose pixel (x, y) is value(x, y) per channel; returns the
// loaded file.
imaging::ImagePtr WriteAndLoad(const TempDir& dir, PageShape shape,
                               const std::function<unsigned char(unsigned, unsigned, unsigned)>& value) {
  PageBitmapWriter writer;
  std::string error;
  EXPECT_TRUE(writer.Open(dir.path().string(), "page_1", shape, error)) << error;
  // The row buffer is bytesPerLine long and zeroed for every row, so any bytes past the last pixel
  // stay 0. A 24-bit page takes three channel bytes per pixel; every other shape takes one byte
  // per pixel, including bi-level pages, which are written as grey rows.
  std::vector<unsigned char> row(shape.bytesPerLine);
  for (unsigned y = 0; y < shape.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (unsigned x = 0; x < shape.width; ++x) {
      if (shape.bitsPerPixel == 24) {
        for (unsigned c = 0; c < 3; ++c) row[3 * x + c] = value(x, y, c);
      } else {
        row[x] = value(x, y, 0);
      }
    }
    EXPECT_TRUE(writer.WriteRow(row.data(), error)) << error;
  }
  EXPECT_TRUE(writer.Commit(error)) << error;
  // The loader is given the bare name page_1 with no extension and no file kind.
  return imaging::LoadImage(ostrel::testing::PathText(dir / "page_1"));
}

// The service turns every page over: the bitmap holds the page upside down,
// so the service's output is upright. Here the bitmap is read as a picture:
// its top row must be the raster's last.
TEST(PageBitmap, ColourRowsAreStoredUpsideDownInBlueGreenRed) {
  TempDir dir;
  // 5 pixels wide, 3 rows high, 24 bits, 15 bytes per line (3 per pixel), 300 dpi each way.
  PageShape shape{5, 3, 24, 15, 300, 300};
  imaging::ImagePtr image =
      WriteAndLoad(dir, shape, [](unsigned x, unsigned y, unsigned c) { return static_cast<unsigned char>(100 * c + 10 * y + x); });
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format().bitsPerPixel, 24);
  EXPECT_EQ(image->format().xDpi, 300);
  EXPECT_EQ(image->format().yDpi, 300);
  std::vector<std::uint8_t> row(image->rowBytes());
  for (unsigned y = 0; y < 3; ++y) {
    ASSERT_TRUE(image->ReadRow(static_cast<std::int32_t>(y), row.data()));
    // Picture row 0 is raster row 2, picture row 2 is raster row 0.
    const unsigned rasterRow = 2 - y;
    for (unsigned x = 0; x < 5; ++x) {
      // Channel 0 as written comes back first in the loaded row.
      EXPECT_EQ(row[3 * x], 10 * rasterRow + x);  // red
      EXPECT_EQ(row[3 * x + 1], 100 + 10 * rasterRow + x);
      EXPECT_EQ(row[3 * x + 2], 200 + 10 * rasterRow + x);
    }
  }
}

TEST(PageBitmap, GreyAndBiLevelPagesKeepTheirLevelsWithAGreyPalette) {
  TempDir dir;
  // 7 one-byte grey pixels per row, 2 rows, 150 dpi.
  PageShape grey{7, 2, 8, 7, 150, 150};
  // Levels run up to 40 * 6 + 1 = 241, so each pixel of a row has its own level.
  imaging::ImagePtr g = WriteAndLoad(dir, grey, [](unsigned x, unsigned y, unsigned) { return static_cast<unsigned char>(40 * x + y); });
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->format().bitsPerPixel, 8);
  EXPECT_EQ(g->format().xDpi, 150);
  std::vector<std::uint8_t> row(g->rowBytes());
  ASSERT_TRUE(g->ReadRow(0, row.data()));  // raster row 1
  // In an 8-bit file the byte is a palette index, so the level is read from the palette entry;
  // e.g. x = 3 on raster row 1 must give 121.
  for (unsigned x = 0; x < 7; ++x) EXPECT_EQ(g->format().palette[row[x]].red, 40 * x + 1);

  // The second page reuses the name page_1, and the writer refuses to replace an existing file, so
  // the first page is removed.
  fs::remove(dir / "page_1");
  // 11 pixels: a row of 1-bit pixels that ends inside a byte.
  PageShape bilevel{11, 2, 8, 11, 600, 600, true};
  imaging::ImagePtr b = WriteAndLoad(dir, bilevel, [](unsigned x, unsigned y, unsigned) {
    // Black where x + y is a multiple of 3, white elsewhere.
    return static_cast<unsigned char>((x + y) % 3 == 0 ? 0 : 255);
  });
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->format().bitsPerPixel, 1);
  EXPECT_EQ(b->format().xDpi, 600);
  std::vector<std::uint8_t> bits(b->rowBytes());
  for (unsigned y = 0; y < 2; ++y) {
    ASSERT_TRUE(b->ReadRow(static_cast<std::int32_t>(y), bits.data()));
    for (unsigned x = 0; x < 11; ++x) {
      // Bits are taken most significant first: pixel 9 is bit 6 of byte 1.
      const unsigned index = (bits[x / 8] >> (7 - x % 8)) & 1;
      const bool black = b->format().palette[index].red == 0;
      // Rows come back flipped, so picture row y is raster row 1 - y; e.g. picture row 0, x = 2 is
      // raster pixel (2, 1), and 3 % 3 == 0 makes it black.
      EXPECT_EQ(black, (x + (1 - y)) % 3 == 0) << x << "," << y;
    }
  }
}

TEST(PageBitmap, ShapesThatCannotBeWrittenAreRefused) {
  struct Case {
    PageShape shape;
    const char* reason;
  };
  // A 24-bit 600-pixel row needs 1800 bytes, so 3600 is inconsistent. A 601-pixel 1-bit row needs
  // 76 bytes, so 75 is too few. 20000 × 40000 × 3 bytes is 2.4 GB. The grey-rows flag is refused
  // with 24-bit rows.
  for (const Case& c : {
           Case{{600, 900, 16, 1200, 150, 150}, "16 bits"},
           Case{{0, 900, 24, 0, 150, 150}, "no pixels"},
           Case{{600, 0, 24, 1800, 150, 150}, "no pixels"},
           Case{{600, 900, 24, 3600, 150, 150}, "inconsistent"},
           Case{{601, 900, 1, 75, 150, 150}, "inconsistent"},
           Case{{600, 900, 24, 1800, 0, 150}, "resolution"},
           Case{{20000, 40000, 24, 60000, 600, 600}, "too large"},
           Case{{600, 900, 24, 1800, 150, 150, true}, "grey rows"},
       }) {
    SCOPED_TRACE(c.reason);
    // Optional(HasSubstr) fails on nullopt, so each shape must be refused and the message must
    // name its reason.
    EXPECT_THAT(CheckPageShape(c.shape), ::testing::Optional(HasSubstr(c.reason)));
  }
  // The same 601-pixel 1-bit row with 76 bytes is accepted.
  EXPECT_EQ(CheckPageShape({601, 900, 1, 76, 150, 150}), std::nullopt);
  // A 24-bit 600-dpi A4 page (4960 × 7016, about 104 MB) is accepted.
  EXPECT_EQ(CheckPageShape({4960, 7016, 24, 14880, 600, 600}), std::nullopt);
}

TEST(PageBitmap, APageIsNamedOnlyWhenWholeAndNeverReplacesAFile) {
  TempDir dir;
  // 4 one-byte pixels by 3 rows; every row written below is the same four bytes.
  const PageShape shape{4, 3, 8, 4, 300, 300};
  const unsigned char row[4] = {1, 2, 3, 4};
  std::string error;

  // Ended early: nothing appears.
  {
    PageBitmapWriter writer;
    ASSERT_TRUE(writer.Open(dir.path().string(), "a_1", shape, error));
    ASSERT_TRUE(writer.WriteRow(row, error));
    // Nothing shows in the folder while rows are being written.
    EXPECT_THAT(Names(dir.path()), IsEmpty());
    EXPECT_FALSE(writer.Commit(error));
    // Commit checks the row count and names it: 1 written of the page's height of 3.
    EXPECT_THAT(error, HasSubstr("1 of its 3 rows"));
    EXPECT_THAT(Names(dir.path()), IsEmpty());
  }
  // Dropped (a cancelled job), and abandoned without a word: nothing.
  {
    PageBitmapWriter writer;
    ASSERT_TRUE(writer.Open(dir.path().string(), "a_1", shape, error));
    ASSERT_TRUE(writer.WriteRow(row, error));
    // Discard drops the written row; the second writer is destroyed at the end of the block
    // without Commit or Discard.
    writer.Discard();
    PageBitmapWriter abandoned;
    ASSERT_TRUE(abandoned.Open(dir.path().string(), "a_2", shape, error));
  }
  EXPECT_THAT(Names(dir.path()), IsEmpty());
  // Too many rows.
  {
    PageBitmapWriter writer;
    ASSERT_TRUE(writer.Open(dir.path().string(), "a_1", shape, error));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.WriteRow(row, error));
    // A fourth row past a height of 3 is refused.
    EXPECT_FALSE(writer.WriteRow(row, error));
    EXPECT_THAT(error, HasSubstr("more rows"));
  }
  // A file of that name stays as it was.
  ostrel::testing::WriteFileBytes(dir / "a_1", "earlier");
  {
    PageBitmapWriter writer;
    ASSERT_TRUE(writer.Open(dir.path().string(), "a_1", shape, error));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.WriteRow(row, error));
    // All rows arrived, but a_1 already exists, so Commit fails; the folder afterwards holds that
    // file alone, with its old bytes.
    EXPECT_FALSE(writer.Commit(error));
  }
  EXPECT_EQ(ostrel::testing::ReadFileBytes(dir / "a_1"), "earlier");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a_1"});
}

TEST(PageBitmap, AFailedWriteIsReportedAndLeavesNothing) {
  TempDir dir;
  // A file size limit stands for a full disk.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // 100000 bytes against a page of 1000 rows × 3000 bytes: the limit is passed after about 33
  // rows.
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const PageShape shape{1000, 1000, 24, 3000, 300, 300};
  std::vector<unsigned char> row(3000, 7);
  std::string error;
  bool failed = false;
  {
    PageBitmapWriter writer;
    ASSERT_TRUE(writer.Open(dir.path().string(), "big_1", shape, error));
    // Stops at the first refused row; if every row went through, the failure must come from
    // Commit.
    for (unsigned y = 0; y < shape.height && !failed; ++y) failed = !writer.WriteRow(row.data(), error);
    if (!failed) failed = !writer.Commit(error);
  }
  // The old limit is restored before the checks so other file writes in the process are not
  // limited.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_TRUE(failed);
  // The message names the page that failed.
  EXPECT_THAT(error, HasSubstr("big_1"));
  EXPECT_THAT(Names(dir.path()), IsEmpty());
}

TEST(PageBitmap, ResolutionRoundTripsThroughPixelsPerMetre) {
  for (std::int32_t dpi : {72, 150, 300, 600, 1200}) {
    EXPECT_EQ(imaging::DpiFromPixelsPerMetre(PixelsPerMetre(static_cast<std::uint32_t>(dpi))), dpi);
  }
  // 300 dpi / 0.0254 m per inch = 11811.02, rounded to 11811.
  EXPECT_EQ(PixelsPerMetre(300), 11811);
}

}  // namespace
}  // namespace ostrel::printer
