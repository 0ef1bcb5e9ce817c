// A page whose append fails half-way, made by a file size limit that the
// joined file reaches in the middle of a large page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <filesystem>
#include <memory>

#include "service/imaging/image.h"
#include "service/imaging/writers.h"
#include "service/multipage.h"
#include "test_support/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::PathText;

// Lowers the file size limit of this process for its lifetime; writes past
// it fail with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

void WritePage(const fs::path& path, std::int32_t width, std::int32_t height, std::uint16_t compression) {
  imaging::ImageFormat f;
  f.width = width;
  f.height = height;
  f.bitsPerPixel = 24;
  f.xDpi = f.yDpi = 150;
  f.tiffCompression = compression;
  imaging::MemoryImage image(f);
  std::uint32_t noise = 12345;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::size_t b = 0; b < image.rowBytes(); ++b) {
      noise = noise * 1103515245u + 12345u;
      image.Row(y)[b] = static_cast<std::uint8_t>(noise >> 16);
    }
  }
  ASSERT_TRUE(imaging::WriteTiff(image, PathText(path)));
}

TEST(AssembleWriteFailureTest, APageThatCannotBeWrittenIsLeftOutAndKept) {
  for (const std::uint16_t compression : {COMPRESSION_LZW, COMPRESSION_JPEG}) {
    SCOPED_TRACE(compression);
    testing::TempDir dir;
    WritePage(dir / "job_1.tmp", 20, 10, compression);
    WritePage(dir / "job_2.tmp", 600, 600, compression);  // about 1 MB of noise
    WritePage(dir / "job_3.tmp", 30, 10, compression);
    JobContext job;
    job.args.basePath = PathText(dir / "job");
    job.args.pageCount = 3;
    job.settings.is_log_file = true;
    job.settings.log_file = PathText(dir / "log.txt");
    JobState state;
    state.currentExt = u"tif";

    bool joined = false;
    {
      FileSizeLimit limit(64 * 1024);
      joined = AssembleMultipageTiff(job, state, job.args.basePath);
    }
    ASSERT_TRUE(joined);
    EXPECT_FALSE(fs::exists(dir / "job_1.tmp"));
    EXPECT_TRUE(fs::exists(dir / "job_2.tmp"));
    EXPECT_FALSE(fs::exists(dir / "job_3.tmp"));
    EXPECT_EQ(testing::ReadFileBytes(dir / "log.txt").substr(0, 36), std::string("J\0o\0i\0n\0 \0F\0i\0l\0e\0 \0E\0R\0R\0O\0R\0 \0=\0 \0", 36));

    // The joined file holds pages 1 and 3 as its pages 1 and 2, and nothing
    // of page 2 is referenced.
    TIFFSetErrorHandler(nullptr);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen((dir / "job.tif").c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    ASSERT_EQ(TIFFNumberOfDirectories(tif.get()), 2);
    const std::uint32_t widths[] = {20, 30};
    for (tdir_t d = 0; d < 2; ++d) {
      ASSERT_TRUE(TIFFSetDirectory(tif.get(), d));
      std::uint32_t width = 0;
      std::uint16_t page = 0, pages = 0;
      TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
      TIFFGetField(tif.get(), TIFFTAG_PAGENUMBER, &page, &pages);
      EXPECT_EQ(width, widths[d]);
      EXPECT_EQ(page, d + 1);
      std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif.get())));
      for (std::uint32_t y = 0; y < 10; ++y) EXPECT_EQ(TIFFReadScanline(tif.get(), row.data(), y, 0), 1);
    }
    EXPECT_LT(fs::file_size(dir / "job.tif"), 64u * 1024u);
  }
}

}  // namespace
}  // namespace ostrel
