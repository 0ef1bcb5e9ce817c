#include "service/imaging/write_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "service/imaging/writer_test_images.h"
#include "service/imaging/writers.h"
#include "test_support/temp_dir.h"

namespace ostrel::imaging {
namespace {

using testing::BlackWhitePalette;
using testing::FailingImage;
using testing::NoiseImage;
using testing::PathText;
using testing::TempDir;

struct Writer {
  const char* name;
  bool (*write)(Image&, const std::u16string&);
  std::uint16_t tiffCompression;
};

const Writer kWriters[] = {
    {"bmp", WriteBmp, 1},       {"gif", WriteGif, 1},           {"jpeg", WriteJpeg, 1},
    {"png", WritePng, 1},       {"tiff_lzw", WriteTiff, 5},     {"tiff_zip", WriteTiff, 32946},
    {"tiff_jpeg", WriteTiff, 7}, {"tiff_packbits", WriteTiff, 32773},
};

// An image every writer can take (8 bits: GIF and JPEG included), large
// enough that its file outgrows the writers' buffers.
std::unique_ptr<MemoryImage> Page(std::int32_t height = 400) {
  auto image = NoiseImage(500, height, 8);
  image->SetResolution(300, 300);
  return image;
}

class WriterFailures : public ::testing::TestWithParam<Writer> {};

TEST_P(WriterFailures, WritesAPageThatCanBeWritten) {
  TempDir dir;
  auto image = Page();
  image->SetTiffCompression(GetParam().tiffCompression);
  EXPECT_TRUE(GetParam().write(*image, PathText(dir / "out")));
  EXPECT_GT(std::filesystem::file_size(dir / "out"), 0u);
}

TEST_P(WriterFailures, PathInAMissingFolder) {
  TempDir dir;
  auto image = Page();
  image->SetTiffCompression(GetParam().tiffCompression);
  EXPECT_FALSE(GetParam().write(*image, PathText(dir / "missing" / "out")));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// A row that cannot be read fails the write, whether it is the first row
// the writer asks for, one in the middle or the last.
TEST_P(WriterFailures, RowThatCannotBeRead) {
  for (std::int32_t failRow : {0, 199, 399}) {
    SCOPED_TRACE(failRow);
    TempDir dir;
    FailingImage image(Page(), failRow);
    image.SetTiffCompression(GetParam().tiffCompression);
    EXPECT_FALSE(GetParam().write(image, PathText(dir / "out")));
  }
}

#ifdef __linux__
// Every byte is lost on /dev/full: the failure shows at a write or at the
// flush before the close, never as success.
TEST_P(WriterFailures, DeviceWithNoSpace) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (std::int32_t height : {400, 1}) {
    SCOPED_TRACE(height);
    auto image = Page(height);
    image->SetTiffCompression(GetParam().tiffCompression);
    EXPECT_FALSE(GetParam().write(*image, u"/dev/full"));
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(AllWriters, WriterFailures, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// Images of no pixels or of a depth outside 1, 4, 8 and 24 are refused.
TEST(Writers, RefuseImagesWithoutPixels) {
  struct Case {
    std::int32_t width, height;
    int bits;
  };
  for (const Case& c : {Case{0, 5, 8}, Case{5, 0, 8}, Case{-1, 5, 8}, Case{5, 5, 16}, Case{5, 5, 32}}) {
    ImageFormat f;
    f.width = c.width;
    f.height = c.height;
    f.bitsPerPixel = c.bits;
    f.palette = testing::GreyRampPalette(8);
    f.tiffCompression = 5;
    struct Shapeless final : Image {
      explicit Shapeless(ImageFormat f) : Image(std::move(f)) {}
      bool ReadRow(std::int32_t, std::uint8_t*) override { return false; }
    } image(f);
    for (const Writer& w : kWriters) {
      TempDir dir;
      EXPECT_FALSE(w.write(image, PathText(dir / "out"))) << w.name << " " << c.width << "x" << c.height << "x" << c.bits;
    }
  }
}

TEST(DpiToPixelsPerMetre, RoundsToTheNearest) {
  struct Case {
    std::int32_t dpi, ppm;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 39}, Case{72, 2835}, Case{96, 3780}, Case{300, 11811},
                        Case{600, 23622}, Case{-96, -3780}, Case{2147483647, 2147483647}}) {
    EXPECT_EQ(DpiToPixelsPerMetre(c.dpi), c.ppm) << c.dpi;
  }
}

}  // namespace
}  // namespace ostrel::imaging
