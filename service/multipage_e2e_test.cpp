// The built ostrel joins the TIFF pages of a job into one multipage file;
// the joined files are read back with libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/job_e2e_fixture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PathText;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// One directory of the joined file as read back. A field whose tag the directory lacks keeps its
// default here, because TIFFGetField leaves its target untouched when the tag is absent.
struct JoinedPage {
  std::uint32_t subfileType = 0;
  std::uint16_t page = 0, pages = 0;
  std::string name;
  std::uint16_t compression = 0, bitsPerSample = 0, samples = 0;
  std::uint32_t width = 0, height = 0;
  float xResolution = 0, yResolution = 0;
  int firstQuantValue = -1;  // of the JPEG tables: 1 at quality 100, 3 at 90
  std::vector<std::vector<std::uint8_t>> rows;
};

// Reads every directory in chain order, one JoinedPage each. A file that cannot be opened gives an
// empty list, so the size assertions report a missing output.
std::vector<JoinedPage> ReadJoined(const fs::path& path) {
  // With both handlers cleared, libtiff prints nothing for the unreadable files some tests make.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  std::vector<JoinedPage> pages;
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.string().c_str(), "r"), TIFFClose);
  if (!tif) return pages;
  do {
    TIFF* t = tif.get();
    JoinedPage p;
    char* name = nullptr;
    TIFFGetField(t, TIFFTAG_SUBFILETYPE, &p.subfileType);
    TIFFGetField(t, TIFFTAG_PAGENUMBER, &p.page, &p.pages);
    if (TIFFGetField(t, TIFFTAG_PAGENAME, &name)) p.name = name;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &p.compression);
    // The defaulted getter gives 1 for bits and samples when the tags are absent, so a plain
    // black-and-white page still compares as 1 bit.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bitsPerSample);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &p.xResolution);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &p.yResolution);
    std::uint32_t count = 0;
    const std::uint8_t* tables = nullptr;
    // Looks in the JPEG tables for the first quantisation-table marker, 0xFF 0xDB. Five bytes on,
    // past the marker, its two length bytes and the precision/table byte, lies the first table
    // value. The bound i + 5 < count keeps that read inside the table.
    if (TIFFGetField(t, TIFFTAG_JPEGTABLES, &count, &tables)) {
      for (std::uint32_t i = 0; i + 5 < count; ++i) {
        if (tables[i] == 0xFF && tables[i + 1] == 0xDB) {
          p.firstQuantValue = tables[i + 5];
          break;
        }
      }
    }
    // Set before TIFFScanlineSize is called, because RGB output changes the decoded scanline size
    // of a JPEG page.
    if (p.compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    for (std::uint32_t y = 0; y < p.height; ++y) {
      std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
      // A row that fails to decode is kept empty, not dropped. The row count then still equals the
      // height, and the JPEG test can see the failed rows.
      if (TIFFReadScanline(t, row.data(), y, 0) != 1) row.clear();
      p.rows.push_back(std::move(row));
    }
    pages.push_back(std::move(p));
  } while (TIFFReadDirectory(tif.get()));
  return pages;
}

// The stored rows of a black-and-white page of the fixture (1 = black), as
// the service writes it: upside down.
std::vector<std::vector<std::uint8_t>> BlackWhiteRows(std::int32_t width, std::int32_t height) {
  // r counts stored rows and y is the image row, so stored row 0 holds image row height - 1. Bits
  // are packed high bit first: with width 40 each row has (40 + 7) / 8 = 5 bytes, and x = 10 sets
  // mask 0x80 >> 2 = 0x20 in byte 1.
  std::vector<std::vector<std::uint8_t>> rows;
  for (std::int32_t r = 0; r < height; ++r) {
    const std::int32_t y = height - 1 - r;
    std::vector<std::uint8_t> row(static_cast<std::size_t>((width + 7) / 8), 0);
    for (std::int32_t x = 0; x < width; ++x) {
      // A pixel is black when (x / 3 + y / 2) % 3 == 0, which gives diagonal bands three pixels
      // wide and two rows tall.
      if ((x / 3 + y / 2) % 3 == 0) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
    }
    rows.push_back(row);
  }
  return rows;
}

// Every test starts with multipage on and the profiles that MixedProfiles relies on: colour pages
// as jpg, black-and-white pages as fax4 with the tif extension.
class MultipageE2eTest : public testing::JobE2eTest {
 protected:
  MultipageE2eTest() {
    Formats(u"jpg", u"jpg", u"fax4", u"tif");
    settings.Text("multipage", u"true");
  }
};

// One black-and-white page gives a joined file with one Group 4 directory at 200 dpi, numbered 1
// of 1 and holding the fixture's rows.
TEST_F(MultipageE2eTest, OnePage) {
  WritePage(1, 1, 40, 24);
  Run(1);
  const auto pages = ReadJoined(File(".tif"));
  ASSERT_EQ(pages.size(), 1u);
  const JoinedPage& p = pages[0];
  // Subfile type 2 is the TIFF value that marks one page of a multipage file.
  EXPECT_EQ(p.subfileType, 2u);
  EXPECT_EQ(p.page, 1);
  EXPECT_EQ(p.pages, 1);
  EXPECT_EQ(p.name, "Page 1");
  EXPECT_EQ(p.compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(p.bitsPerSample, 1);
  EXPECT_EQ(p.xResolution, 200.0f);
  EXPECT_EQ(p.yResolution, 200.0f);
  EXPECT_EQ(p.rows, BlackWhiteRows(40, 24));
  EXPECT_FALSE(fs::exists(File("_1.tmp")));
  EXPECT_FALSE(fs::exists(File("_1")));
  // Only the joined file is logged.
  EXPECT_EQ(Log(), u"Save File = " + FileText(".tif") + u"\r\n");
}

// Offer skips a page with no file, so page 3 becomes the second directory, numbered 2 of 2 and
// named for its new place.
TEST_F(MultipageE2eTest, MissingMiddlePageMovesTheLastUp) {
  WritePage(1, 1, 40, 24);
  WritePage(3, 1, 56, 16);
  Run(3);
  const auto pages = ReadJoined(File(".tif"));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].name, "Page 1");
  EXPECT_EQ(pages[1].name, "Page 2");
  EXPECT_EQ(pages[1].page, 2);
  EXPECT_EQ(pages[1].pages, 2);
  EXPECT_EQ(pages[1].rows, BlackWhiteRows(56, 16));
  EXPECT_FALSE(fs::exists(File("_1.tmp")));
  EXPECT_FALSE(fs::exists(File("_3.tmp")));
}

// Colour pages take "jpg", black-and-white pages "fax4": only the fax pages
// are joined, and the joined file takes the extension of the last page.
TEST_F(MultipageE2eTest, MixedProfiles) {
  struct Case {
    const char* name;
    std::vector<int> depths;
    std::string joinedName;
  };
  const Case cases[] = {
      {"last page black-and-white", {1, 24, 1}, ".tif"},
      {"last page colour", {1, 24}, ".jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so the files of the case before, all named from "job", are
    // removed first.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().rfind("job", 0) == 0) fs::remove(entry.path());
    }
    for (std::size_t i = 0; i < c.depths.size(); ++i) WritePage(static_cast<int>(i + 1), c.depths[i]);
    Run(static_cast<int>(c.depths.size()));
    const auto pages = ReadJoined(File(c.joinedName));
    // Only the 1-bit pages are joined: {1, 24, 1} gives 2 directories and {1, 24} gives 1. In the
    // second case the single fax page ends up in a file named .jpg, because the extension follows
    // the last page.
    const std::size_t faxPages = static_cast<std::size_t>(std::count(c.depths.begin(), c.depths.end(), 1));
    ASSERT_EQ(pages.size(), faxPages);
    for (std::size_t k = 0; k < pages.size(); ++k) {
      EXPECT_EQ(pages[k].compression, COMPRESSION_CCITTFAX4);
      EXPECT_EQ(pages[k].name, "Page " + std::to_string(k + 1));
    }
    // The colour page stays a JPEG file of its own.
    EXPECT_EQ(ReadFileBytes(File("_2.jpg")).substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_FALSE(fs::exists(File("_1.tmp")));
  }
}

// With the TIFF JPEG profile for both kinds of page, each directory is three-sample JPEG and every
// one of its rows decodes.
TEST_F(MultipageE2eTest, TiffJpegPagesAreJoinedAtQuality90) {
  Formats(u"t_jpeg", u"tif", u"t_jpeg", u"tif");
  WritePage(1, 24, 40, 24);
  WritePage(2, 1, 40, 24);  // raised to colour for JPEG
  Run(2);
  const auto pages = ReadJoined(File(".tif"));
  ASSERT_EQ(pages.size(), 2u);
  for (const JoinedPage& p : pages) {
    EXPECT_EQ(p.compression, COMPRESSION_JPEG);
    EXPECT_EQ(p.samples, 3);
    EXPECT_EQ(p.firstQuantValue, 3);
    for (const auto& row : p.rows) EXPECT_FALSE(row.empty());
  }
}

// No page can be joined: no joined file (an earlier one is kept), no
// hand-off, and the receiver still hears the end of the job.
TEST_F(MultipageE2eTest, FailedAssemblyKeepsAnEarlierFileAndEndsTheJob) {
  // A clock count and a counter make the form name distinct for each run, so the receiver waits
  // only for this job.
  static std::atomic<int> counter{0};
  const std::u16string title =
      FromUtf8("ostrel-e2e-multipage-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
               "-" + std::to_string(counter++));
  // An external program is set up as well. The checks at the end show it is never started, because
  // nothing was published.
  settings.Text("WM_FORM_NAME", title).Text("load_extapp", u"true").Text("extapp", PathText(RecordProgram()));
  WriteFileBytes(File(".tif"), "earlier");
  WritePage(1, 1);
  // The page file's name is taken by a folder: the page cannot be written
  // where the assembly looks for it.
  fs::create_directory(File("_1.tmp"));

  testing::BackgroundProgram receiver(testing::BuiltProgram("ostrel-receiver"), u"--until-end \"" + title + u"\"",
                                      environment);
  // Waits up to 60 s for the receiver to report on its error stream that it is listening, so the
  // job's start message is not missed.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (receiver.Errors().find("listening") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  Run(1);
  EXPECT_FALSE(receiver.Wait(60s).timedOut);
  // The receiver hears only the start and the end of the job, and no file path between them.
  EXPECT_EQ(receiver.Output(), "{\"job\": 1, \"text\": \"start\"}\n{\"job\": 1, \"text\": \"end\"}\n");
  EXPECT_EQ(ReadFileBytes(File(".tif")), "earlier");
  // No record within two seconds means the external program did not run.
  EXPECT_TRUE(WaitForRecords(1, std::chrono::seconds(2)).empty());
  EXPECT_EQ(Log().find(u"Save File = " + FileText(".tif")), std::u16string::npos);
  EXPECT_EQ(Log().find(u"ShellExecute"), std::u16string::npos);
}

}  // namespace
}  // namespace ostrel
