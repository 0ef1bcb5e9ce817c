// Documents that break off, lie about their size or are cancelled half-way,
// and an output folder on a full disk: the server stays up, the job ends
// aborted (or cancelled) with a reason, and no half-written file appears.
#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printer/printer_test_support.h"

namespace ostrel::printer::testing {
namespace {

using ::testing::HasSubstr;

TEST(PrinterBadInput, ADocumentThatBreaksOffMidPageKeepsTheWholePagesOnly) {
  PrinterServer server;
  const fs::path document = server.dir() / "two.pwg";
  WritePwg(document, {RasterPage{"srgb_8", 150}, RasterPage{"srgb_8", 150}});
  const std::string bytes = ostrel::testing::ReadFileBytes(document);
  // The client goes away inside page 2 (mid-row: the cut is at an odd byte).
  http_t* http = server.StartStreamingJob("cut");
  ASSERT_NE(http, nullptr);
  ASSERT_EQ(cupsWriteRequestData(http, bytes.data(), bytes.size() * 3 / 4 + 1), HTTP_STATUS_CONTINUE);
  ASSERT_TRUE(server.WaitProcessing(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  httpClose(http);
  const JobState state = server.WaitJob(1);
  EXPECT_EQ(state.state, IPP_JSTATE_ABORTED);
  EXPECT_THAT(state.message, HasSubstr("page 2"));
  EXPECT_TRUE(server.Answers());
  // Page 1 arrived whole and was converted; of page 2 nothing is left.
  EXPECT_EQ(server.OutputFiles(), std::vector<std::string>{"cut-1_1.png"}) << server.Log();
}

TEST(PrinterBadInput, AHeaderThatLiesAboutThePageSizeIsRefusedBeforeAnythingIsWritten) {
  PrinterServer server;
  struct Case {
    const char* what;
    std::function<void(unsigned, cups_page_header2_t&)> lie;
    long rows;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"rows longer than the width", [](unsigned, cups_page_header2_t& h) { h.cupsBytesPerLine *= 2; }, 20,
       "page 1 could not be read"},
      {"more rows than any disk holds", [](unsigned, cups_page_header2_t& h) { h.cupsHeight = 4000000; }, 20,
       "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path document = server.dir() / "lie.pwg";
    WritePwg(document, {RasterPage{"srgb_8", 150}}, c.lie, c.rows);
    const int job = server.Print(document, "image/pwg-raster", "lie");
    ASSERT_GT(job, 0);
    const JobState state = server.WaitJob(job);
    EXPECT_EQ(state.state, IPP_JSTATE_ABORTED);
    EXPECT_THAT(state.message, HasSubstr(c.reason));
    EXPECT_TRUE(server.Answers());
    EXPECT_THAT(server.OutputFiles(), ::testing::IsEmpty());
  }
}

TEST(PrinterBadInput, AJobCancelledMidPageLeavesNothing) {
  PrinterServer server;
  const fs::path document = server.dir() / "two.pwg";
  WritePwg(document, {RasterPage{"srgb_8", 150}, RasterPage{"srgb_8", 150}});
  const std::string bytes = ostrel::testing::ReadFileBytes(document);
  // Page 1 whole, page 2 half-way, then the job is cancelled.
  http_t* http = server.StartStreamingJob("cancelled");
  ASSERT_NE(http, nullptr);
  ASSERT_EQ(cupsWriteRequestData(http, bytes.data(), bytes.size() * 3 / 4), HTTP_STATUS_CONTINUE);
  ASSERT_TRUE(server.WaitProcessing(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(server.CancelJob(1));
  // The client stops sending, as CUPS does.
  httpClose(http);
  const JobState state = server.WaitJob(1);
  EXPECT_EQ(state.state, IPP_JSTATE_CANCELED) << server.Log();
  EXPECT_TRUE(server.Answers());
  EXPECT_THAT(server.OutputFiles(), ::testing::IsEmpty());
}

// A small file system of its own, mounted for the test (root only).
class SmallDisk {
 public:
  SmallDisk(const std::string& size) {
    path_ = dir_.path() / "disk";
    fs::create_directories(path_);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return path_; }

 private:
  TempDir dir_;
  fs::path path_;
  bool mounted_ = false;
};

TEST(PrinterBadInput, AFullDiskAbortsTheJobAndPublishesNothingHalfWritten) {
  struct Case {
    const char* what;
    const char* size;
    const char* reason;
    bool bitmapStays;
  };
  // A 150-dpi 4x6 colour page is a 1.6 MB bitmap and a 1.6 MB BMP file.
  for (const Case& c : {Case{"the page bitmap does not fit", "1m", "No space left on device", false},
                        Case{"the converted file does not fit", "2500k", "could not be converted", true}}) {
    SCOPED_TRACE(c.what);
    SmallDisk disk(c.size);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (not root?)";
    const fs::path output = disk.path() / "out";
    PrinterServer server("-o output-directory=" + output.string());
    ASSERT_EQ(server.Settings("output_folder=" + output.string() + " color_format=bmp color_ext=bmp").exitCode, 0);
    const fs::path document = server.dir() / "page.pwg";
    WritePwg(document, {RasterPage{"srgb_8", 150}});
    const int job = server.Print(document, "image/pwg-raster", "full");
    ASSERT_GT(job, 0);
    const JobState state = server.WaitJob(job);
    EXPECT_EQ(state.state, IPP_JSTATE_ABORTED);
    EXPECT_THAT(state.message, HasSubstr(c.reason));
    EXPECT_TRUE(server.Answers());
    const std::string bitmap = "full-" + std::to_string(job) + "_1";
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(output)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, c.bitmapStays ? std::vector<std::string>{bitmap} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace ostrel::printer::testing
