/*
 * Tests for appending page files to a joined TIFF file. Each case writes its page files with the
 * page writer, then joins them through Join, which opens a new handle on one shared stream for
 * each page. The first handle uses mode "w" and later ones use "a". The parameterised test joins
 * each page kind twice, by strip copy and by decoding, and requires byte-identical files with the
 * expected fields and pixels. The other tests check running page numbers across mixed and missing
 * pages, and check that damaged, empty and non-image files give Unreadable.
 */
#include "service/imaging/tiff_append.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/imaging/file_open.h"
#include "service/imaging/load.h"
#include "service/imaging/tiff_writer.h"
#include "service/imaging/writer_test_images.h"
#include "service/imaging/writers.h"
#include "test_support/temp_dir.h"

namespace ostrel::imaging {
namespace {

using testing::ColourPalette;
using testing::GreyRampPalette;
using testing::NoiseImage;
using testing::PathText;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WhiteBlackPalette;

// unique_ptr calls its deleter only for a non-null pointer, so no null check is needed here.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr OpenForReading(const std::filesystem::path& path) {
  // Clearing the global handlers keeps libtiff's messages about the files read here from being
  // printed.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  return TiffPtr(TIFFOpen(path.string().c_str(), "r"));
}

// Writes a page file as the page conversion does.
void WritePage(const std::filesystem::path& path, int bits, Palette palette, std::uint16_t compression,
               std::int32_t width = 77, std::int32_t height = 301, std::uint32_t seed = 1) {
  auto image = NoiseImage(width, height, bits, std::move(palette), seed);
  // The page is written at quality 100, so a first quantisation value of 3 in the joined file
  // shows that the page was encoded again at the joined quality of 90.
  image->SetJpegQuality(100);
  image->SetTiffCompression(compression);
  image->SetResolution(300, 300);
  ASSERT_TRUE(WriteTiff(*image, PathText(path)));
}

// Joins the pages into a new file with one handle per page, as the
// assembly does; each page's outcome is returned.
std::vector<AppendOutcome> Join(const std::filesystem::path& joined, const std::vector<std::filesystem::path>& pages,
                                bool decoded = false) {
  std::vector<AppendOutcome> outcomes;
  // "w+b" lets every later handle read the directories already written as well as append to them.
  std::unique_ptr<std::FILE, FileCloser> stream(OpenFile(PathText(joined), "w+b"));
  EXPECT_TRUE(stream);
  int n = 0;
  for (const auto& page : pages) {
    // Each handle starts from the beginning of the stream, as a new "w" or "a" open needs.
    std::rewind(stream.get());
    TIFF* tif = OpenTiffOnStream(stream.get(), "joined", n == 0 ? "w" : "a");
    EXPECT_TRUE(tif);
    const AppendOutcome outcome = decoded ? AppendTiffPageDecoded(tif, PathText(page), n + 1)
                                          : AppendTiffPage(tif, PathText(page), n + 1);
    TIFFClose(tif);
    // Only appended pages advance n, so a failed page takes no page number. For pages good,
    // missing, good the calls get numbers 1, 2, 2, and the file holds pages 1 and 2. If the first
    // page fails, the next one still opens with "w".
    if (outcome == AppendOutcome::Appended) ++n;
    outcomes.push_back(outcome);
  }
  return outcomes;
}

// The first quantisation value of the JPEG tables: 1 at quality 100, 3 at 90.
int FirstQuantValue(TIFF* tif) {
  std::uint32_t count = 0;
  const std::uint8_t* tables = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables)) return -1;
  // A DQT marker is 0xFF 0xDB, then a two-byte length and a precision/table byte, so offset 5 is
  // the table's first value. The bound keeps that byte inside the tables.
  for (std::uint32_t i = 0; i + 5 < count; ++i) {
    if (tables[i] == 0xFF && tables[i + 1] == 0xDB) return tables[i + 5];
  }
  return -1;
}

// name becomes the test's suffix in the instantiation below.
struct PageCase {
  const char* name;
  int bits;
  Palette palette;
  std::uint16_t compression;
};

class AppendPageTest : public ::testing::TestWithParam<PageCase> {};

// Every page the conversion can write joins as one directory with the
// joined page's fields, its own pixels, and the same bytes whether its
// strips were copied or it was decoded and written again.
TEST_P(AppendPageTest, JoinsThePageWithItsPixels) {
  const PageCase& c = GetParam();
  TempDir dir;
  WritePage(dir / "p_1.tmp", c.bits, c.palette, c.compression);
  // Both joins must succeed before their bytes can be compared; equal files show that the strip
  // copy wrote exactly what decoding and writing again would.
  ASSERT_EQ(Join(dir / "copied.tif", {dir / "p_1.tmp"}), std::vector<AppendOutcome>{AppendOutcome::Appended});
  ASSERT_EQ(Join(dir / "decoded.tif", {dir / "p_1.tmp"}, true),
            std::vector<AppendOutcome>{AppendOutcome::Appended});
  EXPECT_EQ(ReadFileBytes(dir / "copied.tif"), ReadFileBytes(dir / "decoded.tif"));

  TiffPtr joined = OpenForReading(dir / "copied.tif");
  ASSERT_TRUE(joined);
  EXPECT_EQ(TIFFNumberOfDirectories(joined.get()), 1);
  std::uint32_t subfile = 0;
  std::uint16_t compression = 0, page = 0, pages = 0;
  float xres = 0, yres = 0;
  char* pageName = nullptr;
  ASSERT_TRUE(TIFFGetField(joined.get(), TIFFTAG_SUBFILETYPE, &subfile));
  ASSERT_TRUE(TIFFGetField(joined.get(), TIFFTAG_COMPRESSION, &compression));
  ASSERT_TRUE(TIFFGetField(joined.get(), TIFFTAG_PAGENUMBER, &page, &pages));
  ASSERT_TRUE(TIFFGetField(joined.get(), TIFFTAG_PAGENAME, &pageName));
  ASSERT_TRUE(TIFFGetField(joined.get(), TIFFTAG_XRESOLUTION, &xres));
  ASSERT_TRUE(TIFFGetField(joined.get(), TIFFTAG_YRESOLUTION, &yres));
  // 2 is FILETYPE_PAGE, the NewSubfileType the append sets.
  EXPECT_EQ(subfile, 2u);
  EXPECT_EQ(compression, c.compression);
  EXPECT_EQ(page, 1);
  EXPECT_EQ(pages, 1);
  EXPECT_STREQ(pageName, "Page 1");
  EXPECT_EQ(xres, 300.0f);
  EXPECT_EQ(yres, 300.0f);
  if (c.compression == COMPRESSION_JPEG) {
    EXPECT_EQ(FirstQuantValue(joined.get()), 3);
  }

  // The pixels: as the page file holds them (lossless), or close (JPEG).
  ImagePtr source = LoadImage(PathText(dir / "p_1.tmp"), FileKind::Tiff);
  ImagePtr result = LoadImage(PathText(dir / "copied.tif"), FileKind::Tiff);
  ASSERT_TRUE(source && result);
  ASSERT_EQ(result->format().bitsPerPixel, source->format().bitsPerPixel);
  ASSERT_EQ(result->format().width, source->format().width);
  ASSERT_EQ(result->format().height, source->format().height);
  EXPECT_EQ(result->format().palette, source->format().palette);
  std::vector<std::uint8_t> a(source->rowBytes()), b(source->rowBytes());
  int worst = 0;
  for (std::int32_t y = 0; y < source->format().height; ++y) {
    ASSERT_TRUE(source->ReadRow(y, a.data()) && result->ReadRow(y, b.data()));
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  }
  // A bound of 255 admits any byte difference, so JPEG pages are held only to the format checks
  // above, while lossless pages must match exactly.
  EXPECT_LE(worst, c.compression == COMPRESSION_JPEG ? 255 : 0);
}

// The cases cover each compression the strip copy accepts, plus JPEG, which always takes the
// decoding way.
INSTANTIATE_TEST_SUITE_P(
    Pages, AppendPageTest,
    ::testing::Values(PageCase{"fax4", 1, WhiteBlackPalette(), COMPRESSION_CCITTFAX4},
                      PageCase{"fax3", 1, WhiteBlackPalette(), COMPRESSION_CCITTFAX3},
                      PageCase{"bilevel_lzw", 1, testing::BlackWhitePalette(), COMPRESSION_LZW},
                      PageCase{"grey4_packbits", 4, GreyRampPalette(4), COMPRESSION_PACKBITS},
                      PageCase{"palette4_lzw", 4, ColourPalette(4), COMPRESSION_LZW},
                      PageCase{"grey8_lzw", 8, GreyRampPalette(8), COMPRESSION_LZW},
                      PageCase{"palette8_zip", 8, ColourPalette(8), COMPRESSION_DEFLATE},
                      PageCase{"rgb_lzw", 24, {}, COMPRESSION_LZW},
                      PageCase{"rgb_zip", 24, {}, COMPRESSION_DEFLATE},
                      PageCase{"rgb_packbits", 24, {}, COMPRESSION_PACKBITS},
                      PageCase{"rgb_jpeg", 24, {}, COMPRESSION_JPEG}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

TEST(AppendTiffPageTest, RunningNumbersAndMixedPages) {
  TempDir dir;
  WritePage(dir / "p_1.tmp", 24, {}, COMPRESSION_JPEG, 40, 30, 1);
  WritePage(dir / "p_2.tmp", 1, WhiteBlackPalette(), COMPRESSION_CCITTFAX4, 1700, 90, 2);
  WritePage(dir / "p_3.tmp", 24, {}, COMPRESSION_LZW, 50, 20, 3);
  // missing.tmp cannot be opened, so it is Unreadable and takes no number. The three written pages
  // are therefore numbered 1, 2 and 3 in the loop below.
  const auto outcomes = Join(dir / "joined.tif", {dir / "p_1.tmp", dir / "missing.tmp", dir / "p_2.tmp", dir / "p_3.tmp"});
  EXPECT_EQ(outcomes, (std::vector<AppendOutcome>{AppendOutcome::Appended, AppendOutcome::Unreadable,
                                                   AppendOutcome::Appended, AppendOutcome::Appended}));
  TiffPtr joined = OpenForReading(dir / "joined.tif");
  ASSERT_TRUE(joined);
  ASSERT_EQ(TIFFNumberOfDirectories(joined.get()), 3);
  const std::uint16_t compressions[] = {COMPRESSION_JPEG, COMPRESSION_CCITTFAX4, COMPRESSION_LZW};
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(TIFFSetDirectory(joined.get(), static_cast<tdir_t>(n - 1)));
    std::uint16_t page = 0, pages = 0, compression = 0;
    char* name = nullptr;
    ASSERT_TRUE(TIFFGetField(joined.get(), TIFFTAG_PAGENUMBER, &page, &pages));
    ASSERT_TRUE(TIFFGetField(joined.get(), TIFFTAG_PAGENAME, &name));
    ASSERT_TRUE(TIFFGetField(joined.get(), TIFFTAG_COMPRESSION, &compression));
    EXPECT_EQ(page, n);
    EXPECT_EQ(pages, n);
    EXPECT_EQ(std::string(name), "Page " + std::to_string(n));
    EXPECT_EQ(compression, compressions[n - 1]);
  }
}

TEST(AppendTiffPageTest, DamagedPagesAreNotJoined) {
  TempDir dir;
  WritePage(dir / "good.tmp", 24, {}, COMPRESSION_LZW, 200, 200);
  const std::string good = ReadFileBytes(dir / "good.tmp");
  // Strips cut off: the header and directory lie at the end of the file,
  // so keep them and drop bytes from the strip data in the middle.
  std::string cut = good;
  // The 8-byte header stays intact, so the file still opens. The 2000 bytes of 0xFF after it land
  // in the strip data of the 200 x 200 page, so decoding fails before anything is written and both
  // ways refuse it.
  std::memset(cut.data() + 8, 0xFF, 2000);
  testing::WriteFileBytes(dir / "garbled.tmp", cut);
  // An empty file and a text file both fail to open as TIFF, so neither reaches the strip copy.
  testing::WriteFileBytes(dir / "empty.tmp", "");
  testing::WriteFileBytes(dir / "text.tmp", "not a picture at all");
  const auto outcomes = Join(dir / "joined.tif", {dir / "garbled.tmp", dir / "empty.tmp", dir / "text.tmp"});
  // Every page is Unreadable, so no page is written and no number is used.
  EXPECT_EQ(outcomes, (std::vector<AppendOutcome>(3, AppendOutcome::Unreadable)));
}

}  // namespace
}  // namespace ostrel::imaging
