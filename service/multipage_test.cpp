/*
 * Unit tests of AssembleMultipageTiff, each run in a temporary folder. The fixture writes page
 * files job_<i>.tmp with the imaging writers, runs the assembly, then reads the joined file's
 * directories back. Each test also checks the folder's contents, the UTF-16LE log and the texts
 * the recording channel received. Gaps in the page numbers, mixed compressions, an earlier output,
 * an empty extension, unreadable or part-damaged pages, outputs that cannot be made or replaced,
 * and logging switched off are covered. The failure cases check the all-or-nothing rule: on
 * failure every page file and any earlier output stay as they were.
 */
#include "service/multipage.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/imaging/file_open.h"
#include "service/imaging/image.h"
#include "service/imaging/writers.h"
#include "service/receiver_channel.h"
#include "service/test_recording_channel.h"
#include "service/text.h"
#include "test_support/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::PathText;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

using testing::RecordingChannel;

// Lets unique_ptr close the TIFF handle on every way out of ReadJoined.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// Only the tags these tests compare. The width tells pages apart, since WriteTmp gives each page
// its own width.
struct JoinedPage {
  std::uint16_t compression = 0;
  std::uint16_t page = 0;
  std::string name;
  std::uint32_t width = 0;
};

// Walks the directory chain in order. A file that cannot be opened gives an empty vector, so a
// missing output shows as size 0.
std::vector<JoinedPage> ReadJoined(const fs::path& path) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.string().c_str(), "r"));
  std::vector<JoinedPage> pages;
  if (!tif) return pages;
  do {
    JoinedPage p;
    std::uint16_t total = 0;
    char* name = nullptr;
    TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetField(tif.get(), TIFFTAG_PAGENUMBER, &p.page, &total);
    if (TIFFGetField(tif.get(), TIFFTAG_PAGENAME, &name)) p.name = name;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &p.width);
    pages.push_back(p);
  } while (TIFFReadDirectory(tif.get()));
  return pages;
}

// Defaults for every test: three pages, multipage and logging on, the form name "Receiver", the
// recording channel as receiver, and a TIFF-family state with the extension tif.
class AssembleTest : public ::testing::Test {
 protected:
  AssembleTest() {
    UseFolder(dir.path());
    job.args.pageCount = 3;
    job.settings.multipage = true;
    job.settings.is_log_file = true;
    job.settings.WM_FORM_NAME = u"Receiver";
    job.receiver = &receiver;
    state.anyPageLoaded = true;
    state.tiffFamily = true;
    state.currentExt = u"tif";
  }

  // The job's files lie in folder.
  void UseFolder(const fs::path& path) {
    // Rebinding the folder moves the base path, the log, Tmp and Output together. A case must call
    // this before writing any files, so that they land in its own folder.
    folder = path;
    base = PathText(folder / "job");
    job.args.basePath = base;
    job.settings.log_file = PathText(folder / "log.txt");
  }

  fs::path Tmp(int i) const { return folder / ("job_" + std::to_string(i) + ".tmp"); }
  fs::path Output() const { return folder / "job.tif"; }

  // A page file as the page conversion writes it; the width tells pages apart.
  void WriteTmp(int i, std::int32_t width, std::uint16_t compression = COMPRESSION_CCITTFAX4) {
    imaging::ImageFormat f;
    f.width = width;
    f.height = 16;
    // JPEG needs 24-bit colour. Other compressions get 1-bit pages with a two-entry palette.
    f.bitsPerPixel = compression == COMPRESSION_JPEG ? 24 : 1;
    if (f.bitsPerPixel == 1) f.palette = {{0, 0, 0}, {255, 255, 255}};
    f.xDpi = f.yDpi = 200;
    f.jpegQuality = 100;
    f.tiffCompression = compression;
    imaging::MemoryImage image(f);
    for (std::int32_t y = 0; y < f.height; ++y) {
      // Each byte is y * 37 + b, cut to 8 bits: row 2, byte 3 holds 77.
      for (std::size_t b = 0; b < image.rowBytes(); ++b) image.Row(y)[b] = static_cast<std::uint8_t>(y * 37 + b);
    }
    ASSERT_TRUE(imaging::WriteTiff(image, PathText(Tmp(i))));
  }

  std::u16string LogText() const {
    // The service writes its log as UTF-16LE, so the bytes are decoded before they are compared.
    return FromUtf16LeBytes(ReadFileBytes(folder / "log.txt"));
  }

  // Nothing but the named files is left in the folder.
  std::vector<std::string> Files() const { return testing::FileNames(folder); }

  TempDir dir;
  fs::path folder;
  std::u16string base;
  RecordingChannel receiver;
  JobContext job;
  JobState state;
};

// After a one-page job only the output and the log remain. The log's save line is followed by the
// lines of the receiver notification, and the channel got the output path once.
TEST_F(AssembleTest, OnePage) {
  job.args.pageCount = 1;
  WriteTmp(1, 40);
  ASSERT_TRUE(AssembleMultipageTiff(job, state, base));
  const auto pages = ReadJoined(Output());
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].page, 1);
  EXPECT_EQ(pages[0].name, "Page 1");
  EXPECT_EQ(pages[0].compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(Files(), (std::vector<std::string>{"job.tif", "log.txt"}));
  const std::u16string out = PathText(Output());
  EXPECT_EQ(LogText(), u"Save File = " + out + u"\r\n" + u"FindWindow OK = \r\nReceiver\r\nSendMessage = " + out +
                           u"\r\n");
  EXPECT_EQ(receiver.texts, std::vector<std::u16string>{out});
}

// Page 2 is missing out of 4. Pages 1, 3 and 4 become directories 1 to 3 and keep their own widths
// and compressions: joining does not recode them.
TEST_F(AssembleTest, MissingPageMovesTheLaterOnesUp) {
  job.args.pageCount = 4;
  WriteTmp(1, 40);
  WriteTmp(3, 24, COMPRESSION_JPEG);
  WriteTmp(4, 56, COMPRESSION_LZW);
  ASSERT_TRUE(AssembleMultipageTiff(job, state, base));
  const auto pages = ReadJoined(Output());
  ASSERT_EQ(pages.size(), 3u);
  const std::uint32_t widths[] = {40, 24, 56};
  const std::uint16_t compressions[] = {COMPRESSION_CCITTFAX4, COMPRESSION_JPEG, COMPRESSION_LZW};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(pages[k].page, k + 1);
    EXPECT_EQ(pages[k].name, "Page " + std::to_string(k + 1));
    EXPECT_EQ(pages[k].width, widths[k]);
    EXPECT_EQ(pages[k].compression, compressions[k]);
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"job.tif", "log.txt"}));
}

TEST_F(AssembleTest, AnEarlierFileIsReplacedWhole) {
  WriteFileBytes(Output(), std::string(100000, 'x'));
  WriteTmp(2, 40);
  ASSERT_TRUE(AssembleMultipageTiff(job, state, base));
  EXPECT_EQ(ReadJoined(Output()).size(), 1u);
  // The smaller size shows that nothing of the old 100000-byte file is left past the new file's
  // end.
  EXPECT_LT(fs::file_size(Output()), 100000u);
}

// The output path is basePath + "." + currentExt, so an empty extension gives "job.".
TEST_F(AssembleTest, EmptyExtensionEndsTheNameWithTheDot) {
  state.currentExt = u"";
  WriteTmp(1, 40);
  ASSERT_TRUE(AssembleMultipageTiff(job, state, base));
  EXPECT_EQ(ReadJoined(dir / "job.").size(), 1u);
}

// Nothing joined: false, nothing logged or sent, and an earlier file of the
// output name is kept as it was.
TEST_F(AssembleTest, NothingJoined) {
  struct Case {
    const char* name;
    bool earlierOutput;
    std::vector<int> garbledPages;
  };
  const Case cases[] = {
      {"every page file missing", false, {}},
      {"every page file missing, earlier output", true, {}},
      {"unreadable page files, earlier output", true, {1, 3}},
  };
  // Each case uses a fresh TempDir through UseFolder and clears the receiver texts, so nothing
  // carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir caseDir;
    UseFolder(caseDir.path());
    receiver.texts.clear();
    if (c.earlierOutput) WriteFileBytes(Output(), "earlier");
    for (int i : c.garbledPages) WriteFileBytes(Tmp(i), "not a picture");

    // With no page file at all, pagePaths_ is empty and Finish returns false before it logs
    // anything. With garbled pages 1 and 3, page 1 fails with code 0 and page 3 is only recorded,
    // never appended.
    EXPECT_FALSE(AssembleMultipageTiff(job, state, base));
    if (c.earlierOutput) {
      EXPECT_EQ(ReadFileBytes(Output()), "earlier");
    } else {
      EXPECT_FALSE(fs::exists(Output()));
    }
    std::u16string expectedLog;
    for (int i : c.garbledPages) EXPECT_TRUE(fs::exists(Tmp(i))) << "page " << i;
    if (!c.garbledPages.empty()) {
      // The first page that cannot be joined ends the assembly.
      expectedLog = u"Join File ERROR = " + PathText(Tmp(c.garbledPages[0])) + u"\r\nSave File ERROR = " +
                    PathText(Output()) + u" (a page file could not be read)\r\n";
    }
    EXPECT_EQ(LogText(), expectedLog);
    EXPECT_TRUE(receiver.texts.empty());
    // Expected count: garbled pages, plus the earlier output, plus the log if anything was logged.
    // The third case gives 2 + 1 + 1 = 4.
    EXPECT_EQ(Files().size(), c.garbledPages.size() + (c.earlierOutput ? 1 : 0) + (expectedLog.empty() ? 0 : 1));
  }
}

// All or nothing: one page that cannot be joined fails the whole assembly.
// The output keeps what it held, every page file stays, nothing is
// announced, and the log tells which page and why.
TEST_F(AssembleTest, APageThatCannotBeJoinedFailsTheWholeAssembly) {
  struct Case {
    const char* name;
    bool earlierOutput;
    bool damagedPartWay;  // else not a picture at all
  };
  const Case cases[] = {
      {"unreadable page, no earlier output", false, false},
      {"unreadable page, earlier output", true, false},
      // Found out only after its first strips were joined.
      {"page damaged part-way, earlier output", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir caseDir;
    UseFolder(caseDir.path());
    receiver.texts.clear();
    if (c.earlierOutput) WriteFileBytes(Output(), "earlier");
    WriteTmp(1, 40);
    WriteTmp(3, 56);
    if (c.damagedPartWay) {
      imaging::ImageFormat f;  // a colour page of 15 strips
      f.width = 300;
      f.height = 400;
      f.bitsPerPixel = 24;
      f.xDpi = f.yDpi = 200;
      f.tiffCompression = COMPRESSION_LZW;
      imaging::MemoryImage image(f);
      for (std::int32_t y = 0; y < f.height; ++y) {
        for (std::size_t b = 0; b < image.rowBytes(); ++b) image.Row(y)[b] = static_cast<std::uint8_t>((y * b) >> 3);
      }
      ASSERT_TRUE(imaging::WriteTiff(image, PathText(Tmp(2))));
      std::string bytes = ReadFileBytes(Tmp(2));
      // The size check makes sure the 2000 spoiled bytes from the midpoint lie well inside the
      // file.
      ASSERT_GT(bytes.size(), 20000u);
      // The strips lie in order from the start; spoil the later half of them.
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2),
                bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 + 2000), '\xFF');
      WriteFileBytes(Tmp(2), bytes);
    } else {
      WriteFileBytes(Tmp(2), "not a picture");
    }

    // Page 1 is appended and page 2 fails. That drops the partly joined file, and page 3 is never
    // appended.
    EXPECT_FALSE(AssembleMultipageTiff(job, state, base));
    if (c.earlierOutput) {
      EXPECT_EQ(ReadFileBytes(Output()), "earlier");
    } else {
      EXPECT_FALSE(fs::exists(Output()));
    }
    for (int i : {1, 2, 3}) EXPECT_TRUE(fs::exists(Tmp(i))) << "page " << i;
    // The reason differs between the cases, so only the text up to the opening bracket is
    // compared.
    EXPECT_TRUE(StartsWith(LogText(), u"Join File ERROR = " + PathText(Tmp(2)) + u"\r\nSave File ERROR = " +
                                          PathText(Output()) + u" ("));
    EXPECT_TRUE(receiver.texts.empty());
    // Nothing half-made is left beside them.
    EXPECT_EQ(Files().size(), 4u + (c.earlierOutput ? 1 : 0));
  }
}

// An output that cannot be made fails the assembly: every page file stays,
// nothing is announced, and the failure is logged.
TEST_F(AssembleTest, OutputThatCannotBeCreated) {
  WriteTmp(1, 40);
  WriteTmp(2, 48);
  // OutputWritable fails to open the folder with "r+b", so the failure is logged before the
  // pending failure or the joined file is looked at. No system text is added, because code is 0.
  fs::create_directory(Output());  // a folder holds the output's name
  EXPECT_FALSE(AssembleMultipageTiff(job, state, base));
  EXPECT_TRUE(fs::is_directory(Output()));
  // Pages 1 and 2 were already appended under the .joining name, and this list shows that file is
  // gone too.
  EXPECT_EQ(Files(), (std::vector<std::string>{"job.tif", "job_1.tmp", "job_2.tmp", "log.txt"}));
  EXPECT_EQ(LogText(), u"Save File ERROR = " + PathText(Output()) + u" (the output file cannot be replaced)\r\n");
  EXPECT_TRUE(receiver.texts.empty());

  // A folder that takes no new file.
  job.settings.is_log_file = false;
  TempDir other;
  UseFolder(other.path());
  WriteTmp(1, 40);
  // With write permission removed, the .joining file cannot be created in the folder. The probe
  // tells whether this process can still create files there, and the checks run only if it cannot.
  fs::permissions(other.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const bool writable =
      std::unique_ptr<std::FILE, imaging::FileCloser>(imaging::OpenFile(PathText(other.path() / "probe"), "wb")) !=
      nullptr;
  if (!writable) {
    EXPECT_FALSE(AssembleMultipageTiff(job, state, base));
    EXPECT_TRUE(fs::exists(Tmp(1)));
  }
}

TEST_F(AssembleTest, ReadOnlyOutputIsNotReplaced) {
  WriteTmp(1, 40);
  WriteFileBytes(Output(), "earlier");
  fs::permissions(Output(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Some processes can still open read-only files for writing; there the test cannot make the
  // output unreplaceable, so it is skipped.
  if (std::unique_ptr<std::FILE, imaging::FileCloser>(imaging::OpenFile(PathText(Output()), "r+b"))) {
    GTEST_SKIP() << "read-only files are writable here";
  }
  EXPECT_FALSE(AssembleMultipageTiff(job, state, base));
  EXPECT_EQ(ReadFileBytes(Output()), "earlier");
  EXPECT_TRUE(fs::exists(Tmp(1)));
}

TEST_F(AssembleTest, NothingLoggedWhenLoggingIsOff) {
  job.settings.is_log_file = false;
  WriteTmp(1, 40);
  WriteFileBytes(Tmp(2), "not a picture");
  // The first run fails on the garbled page 2. With that file removed, the second run joins page 1
  // alone and announces it once. Neither run creates a log file.
  EXPECT_FALSE(AssembleMultipageTiff(job, state, base));
  fs::remove(Tmp(2));
  ASSERT_TRUE(AssembleMultipageTiff(job, state, base));
  EXPECT_FALSE(fs::exists(dir / "log.txt"));
  EXPECT_EQ(receiver.texts.size(), 1u);
}

}  // namespace
}  // namespace ostrel
