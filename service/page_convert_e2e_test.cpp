// The built program converts real page files of a job.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "service/imaging/file_open.h"
#include "service/imaging/tiff_writer.h"
#include "service/test_bmp.h"
#include "service/text.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"
#include "test_support/test_settings.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::MakeBmp;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestBmp;
using testing::WriteFileBytes;

using Settings = std::map<std::string, std::u16string>;

// A small page of the given depth; each test writes it as a bitmap named job_<n>, which the
// program then loads.
TestBmp Page(int bitsPerPixel) {
  TestBmp bmp;
  bmp.width = 13;
  bmp.height = 7;
  bmp.bitsPerPixel = bitsPerPixel;
  return bmp;
}

// Each test gets its own temporary folder holding the job's page bitmaps, its outputs and job.log.
// Run starts the built program once per call, so a test that loops removes job.log between runs
// and compares only the records of that run.
class PageConversionTest : public ::testing::Test {
 protected:
  fs::path Base() const { return dir_ / "job"; }
  fs::path PagePath(int page) const { return dir_ / ("job_" + std::to_string(page)); }
  // Output names follow ConvertPageFile: the page name, a dot and the extension, so an empty
  // extension leaves a name that ends in the dot.
  fs::path Output(int page, const std::string& ext) const {
    return dir_ / ("job_" + std::to_string(page) + "." + ext);
  }
  void WritePage(int page, const TestBmp& bmp) { WriteFileBytes(PagePath(page), MakeBmp(bmp)); }

  // Runs `ostrel "<dir>/job" pages` with the settings, logging to job.log.
  void Run(int pages, Settings settings) {
    testing::TestSettings reg(dir_.path());
    // emplace adds the logging keys only where the caller set no value of its own for them.
    settings.emplace("is_log_file", u"true");
    settings.emplace("log_file", testing::PathText(dir_ / "job.log"));
    for (const auto& [name, value] : settings) reg.Text(name, value);
    const std::u16string args = u"\"" + testing::PathText(Base()) + u"\" " + DecimalText(pages);
    // The settings reach the program through the environment that reg.Apply returns; a run that
    // times out or exits with anything but 0 fails the test.
    const testing::ProgramResult result = testing::RunProgram(testing::BuiltProgram("ostrel"), args, reg.Apply());
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitCode, 0);
  }

  // The log as text, so that records can be compared.
  std::u16string Log() const {
    // The records are decoded as little-endian UTF-16.
    return FromUtf16LeBytes(ReadFileBytes(dir_ / "job.log"));
  }
  std::u16string SaveRecord(const fs::path& path) const {
    return u"Save File = " + testing::PathText(path) + u"\r\n";
  }
  // The log with the reasons of its "Load File ERROR" records left out.
  std::u16string LogWithoutLoadReasons() const {
    std::u16string log = Log();
    const std::u16string head = u"Load File ERROR = ";
    // Each pass removes " (reason)" after one head and then searches on from just past that head.
    // For "Load File ERROR = p (no file)\r\n" the erase spans from " (" through ")", leaving "Load
    // File ERROR = p\r\n", the form LoadRecord builds.
    for (std::size_t at = log.find(head); at != std::u16string::npos; at = log.find(head, at + 1)) {
      const std::size_t open = log.find(u" (", at);
      const std::size_t end = log.find(u")\r\n", open);
      // A record without its closing ")\r\n" stops the trimming and leaves the rest of the log as
      // it is.
      if (open == std::u16string::npos || end == std::u16string::npos) break;
      log.erase(open, end + 1 - open);
    }
    return log;
  }
  std::u16string LoadRecord(int page) const {
    return u"Load File ERROR = " + testing::PathText(PagePath(page)) + u"\r\n";
  }

  TempDir dir_;
};

// rfind(prefix, 0) == 0 is a prefix test, so only the first bytes decide; an empty file is told
// apart from one of unknown kind, so a write that left nothing shows up plainly.
std::string Magic(const fs::path& path) {
  const std::string bytes = ReadFileBytes(path);
  if (bytes.rfind("II*", 0) == 0) return "tiff";
  if (bytes.rfind("\xFF\xD8\xFF", 0) == 0) return "jpeg";
  if (bytes.rfind("\x89PNG", 0) == 0) return "png";
  if (bytes.rfind("GIF8", 0) == 0) return "gif";
  if (bytes.rfind("BM", 0) == 0) return "bmp";
  return bytes.empty() ? "empty" : "unknown";
}

struct TiffFacts {
  std::uint16_t compression = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t samples = 0;
  float xResolution = 0;
  float yResolution = 0;
};

// Reads the first directory's tags through the program's own TIFF opener. Compression, bits and
// samples fall back to libtiff's defaults when absent, while a missing resolution stays 0.
std::optional<TiffFacts> ReadTiff(const fs::path& path) {
  std::unique_ptr<std::FILE, imaging::FileCloser> file(imaging::OpenFile(testing::PathText(path), "rb"));
  if (!file) return std::nullopt;
  TIFF* tif = imaging::OpenTiffOnStream(file.get(), "page", "r");
  if (tif == nullptr) return std::nullopt;
  TiffFacts facts;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &facts.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &facts.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &facts.samples);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &facts.xResolution);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &facts.yResolution);
  TIFFClose(tif);
  return facts;
}

struct JpegFacts {
  int components = 0;
  int densityUnit = -1;
  int xDensity = 0;
  int yDensity = 0;
};

// Reads the JFIF header and the frame header's component count.
JpegFacts ReadJpeg(const fs::path& path) {
  // byte() yields 0 past the end, so a truncated file gives zeros instead of reading out of range.
  const std::string b = ReadFileBytes(path);
  auto byte = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0; };
  JpegFacts facts;
  // Markers are walked from offset 2, just after the start-of-image marker. Each step skips the
  // two marker bytes plus the segment length, which counts its own two length bytes.
  std::size_t i = 2;
  while (i + 4 < b.size() && byte(i) == 0xFF) {
    const int marker = byte(i + 1);
    const std::size_t length = byte(i + 2) * 256u + byte(i + 3);
    // In an APP0 segment with the JFIF identifier, the units byte sits 11 bytes after the marker's
    // 0xFF: past the marker, the length, the five identifier bytes and the two version bytes. The
    // two densities follow as big-endian pairs.
    if (marker == 0xE0 && b.compare(i + 4, 5, std::string("JFIF\0", 5)) == 0) {
      facts.densityUnit = byte(i + 11);
      facts.xDensity = byte(i + 12) * 256 + byte(i + 13);
      facts.yDensity = byte(i + 14) * 256 + byte(i + 15);
    }
    // A start-of-frame segment holds precision, height and width before the component count at
    // offset 9; the walk stops there.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      facts.components = byte(i + 9);
      break;
    }
    i += 2 + length;
  }
  return facts;
}

// The number of colours in the GIF's colour map.
int GifColours(const fs::path& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.string().c_str(), &error);
  if (gif == nullptr) return -1;
  int colours = -1;
  // The first image's own colour map is preferred and the global map is used otherwise; -1 means
  // the file could not be opened or read, or had no map.
  if (DGifSlurp(gif) == GIF_OK) {
    const ColorMapObject* map = gif->ImageCount > 0 && gif->SavedImages[0].ImageDesc.ColorMap != nullptr
                                    ? gif->SavedImages[0].ImageDesc.ColorMap
                                    : gif->SColorMap;
    if (map != nullptr) colours = map->ColorCount;
  }
  DGifCloseFile(gif, &error);
  return colours;
}

TEST_F(PageConversionTest, EveryFormatWordWithBothProfiles) {
  struct Case {
    std::u16string word;
    std::string magic;
    std::uint16_t compression;  // TIFF words
    std::uint16_t colourBits;   // bits per sample written for the colour page
    std::uint16_t greyBits;     // ... and for the 8-bit page
  };
  // Every word is used for both profiles. The 24-bit page 1 takes the colour settings and the
  // 8-bit page 2 the bw ones, each with its own extension so the two outputs can be checked apart.
  // The fax words expect 1-bit single-sample pages because ConvertTiff reduces them to black and
  // white.
  const Case cases[] = {
      {u"lzw", "tiff", 5, 8, 8},       {u"zip", "tiff", 32946, 8, 8}, {u"t_jpeg", "tiff", 7, 8, 8},
      {u"packbits", "tiff", 32773, 8, 8}, {u"fax3", "tiff", 3, 1, 1},  {u"fax4", "tiff", 4, 1, 1},
      {u"jpg", "jpeg", 0, 0, 0},       {u"png", "png", 0, 0, 0},      {u"gif", "gif", 0, 0, 0},
      {u"bmp", "bmp", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.word));
    // The pages are written again on each pass because a converted page bitmap is deleted.
    WritePage(1, Page(24));
    WritePage(2, Page(8));
    Run(2, {{"color_format", c.word}, {"color_ext", u"out"}, {"bw_format", c.word}, {"bw_ext", u"bw"}});
    EXPECT_EQ(Magic(Output(1, "out")), c.magic);
    EXPECT_EQ(Magic(Output(2, "bw")), c.magic);
    EXPECT_FALSE(fs::exists(PagePath(1))) << "a converted page bitmap is deleted";
    EXPECT_FALSE(fs::exists(PagePath(2)));
    if (c.magic == "tiff") {
      const std::optional<TiffFacts> colour = ReadTiff(Output(1, "out"));
      const std::optional<TiffFacts> grey = ReadTiff(Output(2, "bw"));
      ASSERT_TRUE(colour && grey);
      EXPECT_EQ(colour->compression, c.compression);
      EXPECT_EQ(grey->compression, c.compression);
      EXPECT_EQ(colour->bitsPerSample, c.colourBits);
      EXPECT_EQ(grey->bitsPerSample, c.greyBits);
      // Colour pages written with 8 bits per sample carry three samples.
      EXPECT_EQ(colour->samples, c.colourBits == 8 ? 3 : 1);
      // t_jpeg raises the grey page to 24 bits.
      EXPECT_EQ(grey->samples, c.word == u"t_jpeg" ? 3 : 1);
    }
    // Without multipage, each saved page logs one Save File record, in page order. The log is then
    // removed so that the next word's run starts from an empty log.
    EXPECT_EQ(Log(), SaveRecord(Output(1, "out")) + SaveRecord(Output(2, "bw")));
    fs::remove(dir_ / "job.log");
  }
}

TEST_F(PageConversionTest, BitDepthChoosesTheProfile) {
  const int depths[] = {1, 4, 8, 16, 24, 32};
  for (int i = 0; i < 6; ++i) WritePage(i + 1, Page(depths[i]));
  // The test expects 16- and 32-bit pages on the colour profile, yet ConvertPageFile chooses
  // colour only at 24 bits per pixel. It therefore passes only if those pages load with 24 bits,
  // while 1-, 4- and 8-bit pages go to bw.
  Run(6, {{"color_format", u"png"}, {"color_ext", u"colour"}, {"bw_format", u"bmp"}, {"bw_ext", u"bw"}});
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(depths[i]);
    const bool colour = depths[i] >= 16;
    EXPECT_EQ(Magic(Output(i + 1, colour ? "colour" : "bw")), colour ? "png" : "bmp");
    EXPECT_FALSE(fs::exists(Output(i + 1, colour ? "bw" : "colour")));
  }
}

TEST_F(PageConversionTest, UnknownWordsWriteNothingAndKeepTheBitmap) {
  // MatchKeyword matches none of these: a change of case, an empty word, a name that is not a
  // keyword and a leading space each fail. outputPath stays empty, so PublishPage still lists and
  // logs the page with an empty path, giving the lone "Save File = \r\n" record, but removes no
  // bitmap.
  for (const char16_t* word : {u"LZW", u"", u"tiff", u" lzw"}) {
    SCOPED_TRACE(ToUtf8(word));
    WritePage(1, Page(24));
    Run(1, {{"color_format", word}, {"color_ext", u"out"}});
    EXPECT_FALSE(fs::exists(Output(1, "out")));
    EXPECT_TRUE(fs::exists(PagePath(1))) << "nothing converted, nothing lost";
    EXPECT_EQ(Log(), u"Save File = \r\n");
    fs::remove(dir_ / "job.log");
  }
}

// Trailing text after a keyword is accepted: "jpgXL" writes JPEG, and "lzw compressed" writes TIFF
// with the compression the lzw case above expects. The 1-bit page 2 takes the bw settings.
TEST_F(PageConversionTest, WordsThatBeginWithAKeyword) {
  WritePage(1, Page(24));
  WritePage(2, Page(1));
  Run(2, {{"color_format", u"jpgXL"}, {"color_ext", u"c"}, {"bw_format", u"lzw compressed"}, {"bw_ext", u"b"}});
  EXPECT_EQ(Magic(Output(1, "c")), "jpeg");
  ASSERT_EQ(Magic(Output(2, "b")), "tiff");
  EXPECT_EQ(ReadTiff(Output(2, "b"))->compression, 5);
}

TEST_F(PageConversionTest, PageNumbersAreNotPadded) {
  // Page names append the decimal number with no padding, so pages 1, 10 and 100 become job_1,
  // job_10 and job_100. Each of the 97 missing pages gives a Load File ERROR record, and the log
  // keeps page order.
  for (int page : {1, 10, 100}) WritePage(page, Page(24));
  Run(100, {{"color_format", u"png"}, {"color_ext", u"png"}});
  for (int page : {1, 10, 100}) EXPECT_EQ(Magic(Output(page, "png")), "png") << page;
  // The pages that are not there say so.
  std::u16string expected;
  for (int page = 1; page <= 100; ++page) {
    expected += page == 1 || page == 10 || page == 100 ? SaveRecord(Output(page, "png")) : LoadRecord(page);
  }
  EXPECT_EQ(LogWithoutLoadReasons(), expected);
}

TEST_F(PageConversionTest, TiffWordsTakeTheHorizontalResolutionOr96) {
  struct Case {
    std::int32_t xPpm, yPpm;
    float dpi;
  };
  // Pixels per metre become dpi, so 11811 gives about 300 (11811 × 0.0254 ≈ 300). A vertical value
  // of 23622 still yields 300 both ways because ConvertTiff sets both resolutions to the
  // horizontal one. A horizontal value of 0 or 19 per metre, below one per inch, and a negative
  // one all expect the 96 fallback that ConvertTiff takes when the loaded horizontal dpi is not
  // positive.
  const Case cases[] = {{0, 0, 96}, {19, 19, 96}, {11811, 23622, 300}, {-500, 3780, 96}};
  for (int i = 0; i < 4; ++i) {
    TestBmp bmp = Page(24);
    bmp.xPpm = cases[i].xPpm;
    bmp.yPpm = cases[i].yPpm;
    WritePage(i + 1, bmp);
  }
  Run(4, {{"color_format", u"lzw"}, {"color_ext", u"tif"}});
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::optional<TiffFacts> facts = ReadTiff(Output(i + 1, "tif"));
    ASSERT_TRUE(facts);
    EXPECT_FLOAT_EQ(facts->xResolution, cases[i].dpi);
    EXPECT_FLOAT_EQ(facts->yResolution, cases[i].dpi);
  }
}

// Unlike the TIFF words, the jpg path sets no resolution. So 11811 and 23622 pixels per metre
// arrive as 300 and 600 in the JFIF header, with unit 1 meaning dots per inch.
TEST_F(PageConversionTest, JpegKeepsTheBitmapsResolution) {
  TestBmp bmp = Page(24);
  bmp.xPpm = 11811;
  bmp.yPpm = 23622;
  WritePage(1, bmp);
  Run(1, {{"color_format", u"jpg"}, {"color_ext", u"jpg"}});
  const JpegFacts facts = ReadJpeg(Output(1, "jpg"));
  EXPECT_EQ(facts.densityUnit, 1);
  EXPECT_EQ(facts.xDensity, 300);
  EXPECT_EQ(facts.yDensity, 600);
}

// The 8-bit page takes the bw profile and is raised to 24 bits before the JPEG is written, which
// gives three components.
TEST_F(PageConversionTest, GreyPageToJpegHasThreeComponents) {
  WritePage(1, Page(8));
  Run(1, {{"bw_format", u"jpg"}, {"bw_ext", u"jpg"}});
  EXPECT_EQ(ReadJpeg(Output(1, "jpg")).components, 3);
}

TEST_F(PageConversionTest, GifColourOption) {
  struct Case {
    std::u16string color;
    int depth;
    int colours;
  };
  // Only the first character of color is checked: "1" and "1 and more" reduce the page to black
  // and white, which gives two colours. Any other value quantises pages of 8 bits or more to 256
  // colours, while a 4-bit page keeps its 16. Both profiles write GIF to the same extension, so
  // every depth lands in job_1.gif.
  const Case cases[] = {
      {u"1", 24, 2}, {u"1 and more", 8, 2}, {u"", 24, 256}, {u"0", 24, 256}, {u"2", 8, 256},
      {u"", 1, 2},  // a 1-bit page keeps its depth with the 256-colour GIF
      {u"x", 4, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.color) + " " + std::to_string(c.depth));
    WritePage(1, Page(c.depth));
    Run(1, {{"color_format", u"gif"}, {"color_ext", u"gif"}, {"bw_format", u"gif"}, {"bw_ext", u"gif"},
            {"color", c.color}});
    EXPECT_EQ(GifColours(Output(1, "gif")), c.colours);
  }
}

TEST_F(PageConversionTest, MultipageJobLogsOnlyUntilTheFirstTiffPage) {
  WritePage(1, Page(24));
  WritePage(2, Page(24));
  WritePage(3, Page(1));
  WritePage(4, Page(24));
  // No joined file is made: the last page's extension decides its name, and
  // the assembly is a later step; here only the page files matter.
  Run(4, {{"color_format", u"jpg"}, {"color_ext", u"jpg"}, {"bw_format", u"fax4"}, {"bw_ext", u"tif"},
          {"multipage", u"true"}});
  // Pages 1 and 2 are colour JPEGs and are logged as saved. Page 3 is 1-bit and takes fax4; with
  // multipage, a TIFF word writes to job_3.tmp, so job_3.tif never appears. From page 3 on, the
  // state marks the TIFF family, so neither page 3 nor the JPEG page 4 gets a Save File record or
  // a receiver message, although page 4's file is still written.
  EXPECT_EQ(Magic(Output(1, "jpg")), "jpeg");
  EXPECT_EQ(Magic(Output(2, "jpg")), "jpeg");
  EXPECT_EQ(Magic(Output(4, "jpg")), "jpeg");
  EXPECT_FALSE(fs::exists(Output(3, "tif")));
  const std::u16string log = Log();
  // rfind at position 0 checks that the log begins with the two records.
  EXPECT_EQ(log.rfind(SaveRecord(Output(1, "jpg")) + SaveRecord(Output(2, "jpg")), 0), 0u);
  EXPECT_EQ(log.find(u"job_3"), std::u16string::npos);
  EXPECT_EQ(log.find(u"job_4"), std::u16string::npos);
}

// With an empty extension the output is "job_1.". On Windows, NamesPageBitmap finds it to be the
// same file as the bitmap, so the page fails with a Save File ERROR and the bitmap keeps its BMP
// bytes. Elsewhere it is a distinct file: the PNG is published and the bitmap removed.
TEST_F(PageConversionTest, EmptyExtensionEndsWithTheDot) {
  WritePage(1, Page(24));
  Run(1, {{"color_format", u"png"}, {"color_ext", u""}});
  // On Windows a name ending in a dot is the name without it, which is the
  // page bitmap itself: it must not be overwritten by its own output.
  const fs::path output = dir_ / "job_1.";
#ifdef _WIN32
  EXPECT_EQ(Magic(PagePath(1)), "bmp");
  EXPECT_NE(Log().find(u"Save File ERROR = " + testing::PathText(output)), std::u16string::npos);
#else
  EXPECT_EQ(Magic(output), "png");
  EXPECT_FALSE(fs::exists(PagePath(1)));
  EXPECT_EQ(Log(), SaveRecord(output));
#endif
}

// Page 1 holds bytes that are not a bitmap and page 2 does not exist. Both fail to load and are
// only logged, page 1 left untouched, while page 3 converts as usual.
TEST_F(PageConversionTest, PageBitmapsThatCannotBeReadStay) {
  WriteFileBytes(PagePath(1), "not a picture");
  WritePage(3, Page(24));
  Run(3, {{"color_format", u"png"}, {"color_ext", u"png"}});
  EXPECT_EQ(ReadFileBytes(PagePath(1)), "not a picture");
  EXPECT_FALSE(fs::exists(Output(1, "png")));
  EXPECT_EQ(Magic(Output(3, "png")), "png");
  EXPECT_EQ(LogWithoutLoadReasons(), LoadRecord(1) + LoadRecord(2) + SaveRecord(Output(3, "png")));
}

TEST_F(PageConversionTest, OutputThatCannotBeWrittenKeepsTheBitmap) {
  WritePage(1, Page(24));
  // A folder at the output path makes the save fail at some step. The folder is left as it is, the
  // bitmap stays, and the log starts with the Save File ERROR record for that path.
  fs::create_directory(Output(1, "png"));  // a folder stands where the output should go
  Run(1, {{"color_format", u"png"}, {"color_ext", u"png"}});
  EXPECT_TRUE(fs::exists(PagePath(1)));
  EXPECT_TRUE(fs::is_directory(Output(1, "png")));
  // Only the error: a file that was not written is never logged as saved.
  const std::u16string log = Log();
  EXPECT_EQ(log.rfind(u"Save File ERROR = " + testing::PathText(Output(1, "png")) + u" (", 0), 0u);
  EXPECT_EQ(log.find(u"Save File = "), std::u16string::npos);
}

#ifndef _WIN32
TEST_F(PageConversionTest, ReadOnlyOutputFolderKeepsTheBitmap) {
  WritePage(1, Page(24));
  testing::TestSettings reg(dir_.path());
  reg.Text("color_format", u"png").Text("color_ext", u"png");
  const auto environment = reg.Apply();
  const std::u16string job = u"\"" + testing::PathText(Base()) + u"\" 1";
  testing::ProgramResult result;
  // Root is not held back by folder permissions, so the program then runs as user and group 65534
  // through setpriv. Others get read and search rights so that this user can still reach and load
  // the bitmap but cannot create files.
  if (geteuid() == 0) {
    // Root writes into read-only folders; the job runs as nobody, for whom
    // the folder is read-only.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to drop root";
    fs::permissions(dir_.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    result = testing::RunProgram("/usr/bin/setpriv",
                                 u"--reuid=65534 --regid=65534 --clear-groups " +
                                     testing::PathText(testing::BuiltProgram("ostrel")) + u" " + job,
                                 environment);
  } else {
    // Otherwise write rights are removed for the run, and the owner's right is restored afterwards
    // so that the temporary folder can still be removed.
    fs::permissions(dir_.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    result = testing::RunProgram(testing::BuiltProgram("ostrel"), job, environment);
    fs::permissions(dir_.path(), fs::perms::owner_write, fs::perm_options::add);
  }
  // A page that cannot be saved does not make the program exit with an error.
  ASSERT_EQ(result.exitCode, 0);
  EXPECT_TRUE(fs::exists(PagePath(1)));
  EXPECT_FALSE(fs::exists(Output(1, "png")));
}
#endif

}  // namespace
}  // namespace ostrel
