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

TEST(AssembleWriteFailureTest, APageThatCannotBeWrittenFailsTheAssembly) {
  for (const std::uint16_t compression : {COMPRESSION_LZW, COMPRESSION_JPEG}) {
    SCOPED_TRACE(compression);
    testing::TempDir dir;
    WritePage(dir / "job_1.tmp", 20, 10, compression);
    WritePage(dir / "job_2.tmp", 600, 600, compression);  // about 1 MB of noise
    WritePage(dir / "job_3.tmp", 30, 10, compression);
    testing::WriteFileBytes(dir / "job.tif", "earlier");
    JobContext job;
    job.args.basePath = PathText(dir / "job");
    job.args.pageCount = 3;
    job.settings.is_log_file = true;
    job.settings.log_file = PathText(dir / "log.txt");
    JobState state;
    state.currentExt = u"tif";

    bool joined = true;
    {
      FileSizeLimit limit(64 * 1024);
      joined = AssembleMultipageTiff(job, state, job.args.basePath);
    }
    EXPECT_FALSE(joined);
    for (const char* page : {"job_1.tmp", "job_2.tmp", "job_3.tmp"}) EXPECT_TRUE(fs::exists(dir / page)) << page;
    EXPECT_EQ(testing::ReadFileBytes(dir / "job.tif"), "earlier");
    EXPECT_EQ(testing::ReadFileBytes(dir / "log.txt").substr(0, 36),
              std::string("J\0o\0i\0n\0 \0F\0i\0l\0e\0 \0E\0R\0R\0O\0R\0 \0=\0 \0", 36));
    // Nothing half-written is left beside them.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 5u);
  }
}

}  // namespace
}  // namespace ostrel
