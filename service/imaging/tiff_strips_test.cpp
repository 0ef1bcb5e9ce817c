#include "service/imaging/tiff_strips.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <utility>
#include <vector>

#include "service/imaging/file_open.h"
#include "service/imaging/tiff_writer.h"
#include "service/imaging/writer_test_images.h"
#include "service/imaging/writers.h"
#include "test_support/temp_dir.h"

namespace ostrel::imaging {
namespace {

using testing::ColourPalette;
using testing::FewValuesImage;
using testing::GreyRampPalette;
using testing::GrowingThreads;
using testing::PathText;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WhiteBlackPalette;

bool WriteFile(Image& image, const std::filesystem::path& path, const ThreadBudget& threads) {
  std::FILE* out = OpenFile(PathText(path), "w+b");
  if (!out) return false;
  const bool written = WriteTiffOnThreads(image, out, threads);
  return std::fclose(out) == 0 && written;
}

// Pages of many bands, with a short last strip: strips encoded apart on any
// number of threads, or on threads that grow while the page is written,
// give the bytes the page's own handle writes on one.
TEST(TiffStrips, AnyNumberOfThreadsGivesTheFileOfOne) {
  struct Case {
    const char* name;
    std::int32_t width, height;
    int bits;
    Palette palette;
  };
  const Case pages[] = {
      {"rgb, a row a strip", 3001, 401, 24, {}},
      {"8-bit grey, two rows a strip", 3001, 401, 8, GreyRampPalette(8)},
      {"4-bit colour", 2999, 1601, 4, ColourPalette(4)},
      {"1 bit, white first (inverted)", 4099, 3001, 1, WhiteBlackPalette()},
  };
  const std::uint16_t compressions[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE,
                                        COMPRESSION_PACKBITS};
  for (const Case& c : pages) {
    for (std::uint16_t compression : compressions) {
      SCOPED_TRACE(::testing::Message() << c.name << ", compression " << compression);
      auto image = FewValuesImage(c.width, c.height, c.bits, c.palette);
      image->SetTiffCompression(compression);
      TempDir dir;
      ASSERT_TRUE(WriteFile(*image, dir / "1.tif", ThreadBudget()));
      const std::string one = ReadFileBytes(dir / "1.tif");
      const std::pair<const char*, ThreadBudget> budgets[] = {
          {"1 thread", FixedThreads(1)},  {"2 threads", FixedThreads(2)}, {"3 threads", FixedThreads(3)},
          {"8 threads", FixedThreads(8)}, {"1, then 4", GrowingThreads()},
      };
      for (const auto& [name, budget] : budgets) {
        const auto path = dir / "n.tif";
        ASSERT_TRUE(WriteFile(*image, path, budget)) << name;
        EXPECT_TRUE(ReadFileBytes(path) == one) << name;
      }
    }
  }
}

// A row that cannot be read, in the first band, a middle one or the last,
// while other bands are being encoded: the page fails, and a file of
// several pages keeps the pages before it and no page with missing strips
// (a page may follow only when none of the failed page's strips was
// written).
TEST(TiffStrips, RowThatCannotBeReadWhileStripsAreEncoded) {
  for (std::int32_t failRow : {0, 300, 599}) {
    SCOPED_TRACE(failRow);
    TempDir dir;
    const auto path = dir / "joined.tif";
    std::FILE* stream = OpenFile(PathText(path), "w+b");
    ASSERT_NE(stream, nullptr);
    TIFF* tif = OpenTiffOnStream(stream, "joined", "w");
    ASSERT_NE(tif, nullptr);
    auto good = FewValuesImage(3000, 40, 24, {});
    good->SetTiffCompression(COMPRESSION_LZW);
    EXPECT_TRUE(WriteTiffDirectory(tif, *good, {2, 1}, FixedThreads(4)));
    testing::FailingImage broken(FewValuesImage(3000, 600, 24, {}), failRow);
    broken.SetTiffCompression(COMPRESSION_LZW);
    EXPECT_FALSE(WriteTiffDirectory(tif, broken, {2, 2}, FixedThreads(4)));
    const bool followed = WriteTiffDirectory(tif, *good, {2, 2}, FixedThreads(4));
    TIFFClose(tif);
    EXPECT_EQ(std::fclose(stream), 0);

    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* in = TIFFOpen(path.string().c_str(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(in), followed ? 2 : 1);
    do {
      std::uint32_t height = 0;
      TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
      ASSERT_EQ(height, 40u);
      std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(in)));
      for (std::uint32_t y = 0; y < height; ++y) {
        ASSERT_EQ(TIFFReadScanline(in, row.data(), y, 0), 1) << y;
        ASSERT_EQ(row, std::vector<std::uint8_t>(good->Row(y), good->Row(y) + good->rowBytes())) << y;
      }
    } while (TIFFReadDirectory(in));
    TIFFClose(in);
  }
}

}  // namespace
}  // namespace ostrel::imaging
