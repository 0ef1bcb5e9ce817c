// The printer application end to end: ipptool against a private server, the
// service converting every job, the files checked pixel by pixel.
#include <tiffio.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "printer/printer_test_support.h"
#include "service/imaging/load.h"
#include "text/text.h"

namespace ostrel::printer::testing {
namespace {

using ::testing::HasSubstr;

// ASSERT_EQ returns only from this helper, so a failed settings run is reported and the calling
// test goes on.
void ExpectSettings(PrinterServer& server, const std::string& assignments) {
  const RunResult run = server.Settings(assignments);
  ASSERT_EQ(run.exitCode, 0) << run.output;
}

// Compares a converted page with the raster it came from: size, resolution
// and every pixel, row 0 at the top.
void ExpectPageMatchesRaster(const fs::path& file, const RasterPage& page, unsigned pageIndex) {
  SCOPED_TRACE(file.string());
  const cups_page_header2_t h = PageHeader(page);
  imaging::ImagePtr image = imaging::LoadImage(ostrel::testing::PathText(file));
  ASSERT_NE(image, nullptr);
  const imaging::ImageFormat& f = image->format();
  ASSERT_EQ(static_cast<unsigned>(f.width), h.cupsWidth);
  ASSERT_EQ(static_cast<unsigned>(f.height), h.cupsHeight);
  EXPECT_EQ(f.xDpi, page.dpi);
  EXPECT_EQ(f.yDpi, page.dpi);
  // Bi-level pages arrive as 8-bit grey rows but must be stored as 1-bit pixels.
  EXPECT_EQ(static_cast<unsigned>(f.bitsPerPixel), page.type == "bilevel" ? 1 : h.cupsBitsPerPixel);
  std::vector<std::uint8_t> row(image->rowBytes());
  unsigned wrong = 0;  // the first wrong pixel ends the comparison
  for (unsigned y = 0; y < h.cupsHeight && wrong == 0; ++y) {
    ASSERT_TRUE(image->ReadRow(static_cast<std::int32_t>(y), row.data()));
    for (unsigned x = 0; x < h.cupsWidth && wrong == 0; ++x) {
      switch (f.bitsPerPixel) {
        case 1: {
          // Bits are taken most significant first, as in a 1-bit BMP row.
          const unsigned index = (row[x / 8] >> (7 - x % 8)) & 1;
          const bool black = f.palette[index].red == 0;
          if (black != BlackDot(x, y, pageIndex)) ++wrong;
          break;
        }
        case 8:
          // An 8-bit pixel is a palette index; the entry's red is compared with the level written
          // for channel 0.
          if (f.palette[row[x]].red != Level(x, y, pageIndex, 0)) ++wrong;
          break;
        case 24:
          for (unsigned c = 0; c < 3; ++c) {
            // Channel 0 as sent comes first in the loaded row.
            if (row[3 * x + c] != Level(x, y, pageIndex, c)) ++wrong;
          }
          break;
      }
      // Reports the first differing pixel; the loop conditions then end both loops.
      if (wrong) ADD_FAILURE() << "pixel " << x << "," << y << " differs";
    }
  }
}

TEST(PrinterConformance, PassesTheAttributeTestsOfIppEverywhereAndIpp20) {
  PrinterServer server;
  // The print tests of ipp-1.1.test (included by the others) print this
  // document. ipptool stops a file at its first failed test, so the print
  // tests of ipp-everywhere.test, which come after the one that fails for
  // the two expectations below, do not run.
  const fs::path tests = server.dir() / "ipptool";
  // The three test files are copied into one folder so that the include of ipp-1.1.test is found
  // beside the others.
  fs::create_directories(tests);
  for (const char* file : {"ipp-everywhere.test", "ipp-2.0.test", "ipp-1.1.test"}) {
    fs::copy_file(fs::path("/usr/share/cups/ipptool") / file, tests / file);
  }
  const fs::path document = tests / "document.pwg";
  WritePwg(document, {RasterPage{"srgb_8", 150}});

  // A printer with no supplies has nothing true to say about them, and
  // overrides-supported is not implemented by PAPPL: those two stay unmet.
  const std::set<std::string> allowed = {"EXPECTED: overrides-supported", "EXPECTED: printer-supply",
                                         "EXPECTED: printer-supply-description"};
  for (const char* file : {"ipp-everywhere.test", "ipp-2.0.test"}) {
    SCOPED_TRACE(file);
    // -t asks ipptool for a test report and -f names the document its print tests send.
    const RunResult run = RunCaptured(Ipptool(), "-t -f " + document.string() + " " + server.uri() + " " +
                                               (tests / file).string());
    std::istringstream lines(run.output);
    std::string line;
    int passed = 0;
    std::vector<std::string> unexpected;
    while (std::getline(lines, line)) {
      if (line.find("[PASS]") != std::string::npos) ++passed;
      // A [FAIL] line is unexpected unless it is the required-attributes test, the one that fails
      // on the allowed expectations.
      if (line.find("[FAIL]") != std::string::npos &&
          line.find("PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes") == std::string::npos) {
        unexpected.push_back(line);
      }
      // Leading and trailing white space is trimmed so that the lines can be matched exactly
      // against the allowed set.
      const std::string trimmed = std::regex_replace(line, std::regex("^\\s+|\\s+$"), "");
      if (trimmed.rfind("EXPECTED:", 0) == 0 && !allowed.count(trimmed)) unexpected.push_back(trimmed);
      // Every GOT: line counts as unexpected.
      if (trimmed.rfind("GOT:", 0) == 0) unexpected.push_back(trimmed);
    }
    EXPECT_THAT(unexpected, ::testing::IsEmpty()) << run.output;
    // At least 20 passes, so a run that stops early or never reaches the printer cannot pass on an
    // empty list.
    EXPECT_GE(passed, 20) << run.output;
    // The server must still answer after the whole run.
    EXPECT_TRUE(server.Answers());
  }
}

TEST(PrinterPrinting, EachRasterTypeAtLowAndHighResolutionArrivesUprightWithItsPixels) {
  PrinterServer server;
  // Colour and grey pages both become BMP files, so every page can be compared pixel by pixel.
  ExpectSettings(server, "color_format=bmp color_ext=bmp bw_format=bmp bw_ext=bmp");
  // A client sends the raster that fits the job's attributes: the colour
  // mode chooses the raster type, as CUPS does. Bi-level pages arrive as grey
  // rows of black and white and become 1-bit pages.
  struct Case {
    const char* type;
    const char* mode;
    int dpi;
  };
  for (const Case& c : {Case{"srgb_8", "color", 150}, Case{"sgray_8", "monochrome", 150},
                        Case{"bilevel", "bi-level", 150}, Case{"srgb_8", "color", 600},
                        Case{"sgray_8", "monochrome", 600}, Case{"bilevel", "bi-level", 600}}) {
    SCOPED_TRACE(std::string(c.type) + " at " + std::to_string(c.dpi));
    const RasterPage page{c.type, c.dpi};
    const fs::path document = server.dir() / "page.pwg";
    WritePwg(document, {page});
    // The request carries the page's media, the colour mode and the resolution.
    const int job = server.Print(document, "image/pwg-raster", "page",
                                 " ATTR keyword media " + page.media + "\n ATTR keyword print-color-mode " + c.mode +
                                     "\n ATTR resolution printer-resolution " + std::to_string(c.dpi) + "dpi\n");
    ASSERT_GT(job, 0);
    const JobState state = server.WaitJob(job);
    ASSERT_EQ(state.state, IPP_JSTATE_COMPLETED) << state.message << server.Log();
    const std::string name = "page-" + std::to_string(job);
    EXPECT_THAT(server.OutputFiles(), ::testing::Contains(name + "_1.bmp"));
    // After conversion the page bitmap, the same name without an extension, must be gone.
    EXPECT_FALSE(fs::exists(server.output() / (name + "_1"))) << "the page bitmap stays";
    // The document holds only page 0.
    ExpectPageMatchesRaster(server.output() / (name + "_1.bmp"), page, 0);
  }
}

TEST(PrinterPrinting, JpegBecomesAnUprightColourPageOfTheChosenMedia) {
  PrinterServer server;
  ExpectSettings(server, "color_format=png color_ext=png");
  // Portrait, red above blue.
  const fs::path jpeg = server.dir() / "photo.jpg";
  // ImageMagick draws a 210 × 297 red picture whose rows 149 to 296 are painted blue, so red is
  // above blue in portrait.
  const RunResult make = RunCaptured("/usr/bin/convert", "-size 210x297 xc:red -fill blue -draw \"rectangle 0,149 209,296\" " +
                                                       jpeg.string());
  ASSERT_TRUE(fs::exists(jpeg)) << make.output;
  // print-quality 4 is IPP's normal quality; the page comes back at 300 dpi on A4.
  const int job = server.Print(jpeg, "image/jpeg", "photo",
                               " ATTR keyword media iso_a4_210x297mm\n ATTR enum print-quality 4\n");
  ASSERT_GT(job, 0);
  const JobState state = server.WaitJob(job);
  ASSERT_EQ(state.state, IPP_JSTATE_COMPLETED) << state.message;
  const fs::path file = server.output() / ("photo-" + std::to_string(job) + "_1.png");
  imaging::ImagePtr image = imaging::LoadImage(ostrel::testing::PathText(file), imaging::FileKind::Png);
  ASSERT_NE(image, nullptr) << file;
  const imaging::ImageFormat& f = image->format();
  EXPECT_EQ(f.bitsPerPixel, 24);
  EXPECT_EQ(f.xDpi, 300);
  EXPECT_NEAR(f.width, 2480, 2);
  EXPECT_NEAR(f.height, 3508, 2);
  std::vector<std::uint8_t> row(image->rowBytes());
  const auto pixel = [&](int y) {
    EXPECT_TRUE(image->ReadRow(y, row.data()));
    const int x = f.width / 2;
    return imaging::Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
  };
  // Samples the centre column at a quarter and at three quarters of the height; an upright page
  // has red above blue.
  const imaging::Rgb top = pixel(f.height / 4);
  const imaging::Rgb bottom = pixel(f.height * 3 / 4);
  EXPECT_GT(top.red, 200);
  EXPECT_LT(top.blue, 60);
  EXPECT_GT(bottom.blue, 200);
  EXPECT_LT(bottom.red, 60);
}

TEST(PrinterPrinting, TiffPagesAreJoinedIntoOneMultipageFile) {
  PrinterServer server;
  // Colour pages are stored with LZW, bi-level ones as fax group 4, and all pages of a job go into
  // one file.
  ExpectSettings(server, "color_format=lzw color_ext=tif bw_format=fax4 bw_ext=tif multipage=true");
  const fs::path document = server.dir() / "three.pwg";
  WritePwg(document, {RasterPage{"srgb_8", 150}, RasterPage{"srgb_8", 150}, RasterPage{"srgb_8", 150}});
  const int job = server.Print(document, "image/pwg-raster", "three", kFourBySixAt150);
  ASSERT_GT(job, 0);
  const JobState state = server.WaitJob(job);
  ASSERT_EQ(state.state, IPP_JSTATE_COMPLETED) << state.message << server.Log();
  const std::string name = "three-" + std::to_string(job);
  // A single file named after the job, without the per-page suffix.
  EXPECT_EQ(server.OutputFiles(), std::vector<std::string>{name + ".tif"});
  TIFF* tiff = TIFFOpen((server.output() / (name + ".tif")).c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(tiff), 3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(TIFFSetDirectory(tiff, static_cast<tdir_t>(i)));
    std::uint32_t width = 0;
    std::uint16_t bits = 0;
    float xres = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
    // kFourBySixAt150 asks for 4 × 6 inch media at 150 dpi, and 4 × 150 = 600 pixels across.
    EXPECT_EQ(width, 600u);
    EXPECT_EQ(bits, 8);
    EXPECT_FLOAT_EQ(xres, 150.0f);
  }
  TIFFClose(tiff);
}

TEST(PrinterPrinting, PerJobFormatWordsOverrideThePrintersAndUnknownOnesAreRefused) {
  PrinterServer server;
  ExpectSettings(server, "color_format=bmp color_ext=bmp");
  const fs::path document = server.dir() / "page.pwg";
  WritePwg(document, {RasterPage{"srgb_8", 150}});

  // The job's ostrel-color-format word replaces the printer's bmp for this job alone.
  const int png = server.Print(document, "image/pwg-raster", "chosen",
                               kFourBySixAt150 + " ATTR keyword ostrel-color-format png\n");
  ASSERT_EQ(server.WaitJob(png).state, IPP_JSTATE_COMPLETED);
  // Without the attribute the printer's own bmp setting applies.
  const int fallback = server.Print(document, "image/pwg-raster", "default");
  ASSERT_EQ(server.WaitJob(fallback).state, IPP_JSTATE_COMPLETED);
  // A word in capitals is not a format word.
  const int refused = server.Print(document, "image/pwg-raster", "refused",
                                   kFourBySixAt150 + " ATTR keyword ostrel-color-format LZW\n");
  const JobState state = server.WaitJob(refused);
  // The refused job ends aborted, its message names the word, and it leaves no file.
  EXPECT_EQ(state.state, IPP_JSTATE_ABORTED);
  EXPECT_THAT(state.message, HasSubstr("LZW"));

  EXPECT_EQ(server.OutputFiles(), (std::vector<std::string>{"chosen-" + std::to_string(png) + "_1.png",
                                                             "default-" + std::to_string(fallback) + "_1.bmp"}));
  // Bytes 1 to 3 of a PNG signature are the letters PNG.
  EXPECT_EQ(ostrel::testing::ReadFileBytes(server.output() / ("chosen-" + std::to_string(png) + "_1.png")).substr(1, 3),
            "PNG");
}

TEST(PrinterPrinting, TheReceiverHearsStartEveryFileAndEndWithTheJobId) {
  PrinterServer server;
  const std::string title = "printer-e2e-" + std::to_string(getpid());
  // The title is made unique by the process id, so the receiver hears only this test's jobs.
  ExpectSettings(server, "color_format=png color_ext=png WM_FORM_NAME=" + title);
  BackgroundProgram receiver(BuiltProgram("ostrel-receiver"), ostrel::FromUtf8("--until-end " + title));
  // Waits up to five seconds (100 × 50 ms) for the receiver to say on its error stream that it is
  // listening.
  for (int i = 0; i < 100 && receiver.Errors().find("listening") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const fs::path document = server.dir() / "two.pwg";
  WritePwg(document, {RasterPage{"srgb_8", 150}, RasterPage{"sgray_8", 150}});
  const int job = server.Print(document, "image/pwg-raster", "two");
  ASSERT_EQ(server.WaitJob(job).state, IPP_JSTATE_COMPLETED);
  receiver.Wait(std::chrono::seconds(20));
  const std::string base = (server.output() / ("two-" + std::to_string(job))).string();
  const std::string id = std::to_string(job);
  // One JSON line per message, all with the job id: start, then each file's path in page order,
  // then end.
  EXPECT_EQ(receiver.Output(), "{\"job\": " + id + ", \"text\": \"start\"}\n" + "{\"job\": " + id + ", \"text\": \"" +
                                   base + "_1.png\"}\n" + "{\"job\": " + id + ", \"text\": \"" + base + "_2.png\"}\n" +
                                   "{\"job\": " + id + ", \"text\": \"end\"}\n");
}

TEST(PrinterPrinting, JobTitlesNeverLeaveTheFolderAndTwoJobsNeverShareNames) {
  PrinterServer server;
  const fs::path document = server.dir() / "page.pwg";
  WritePwg(document, {RasterPage{"sgray_8", 150}});
  // ipptool takes the title as one word; the worst of it is its path.
  const int first = server.Print(document, "image/pwg-raster", "../../escape;rm");
  ASSERT_EQ(server.WaitJob(first).state, IPP_JSTATE_COMPLETED);
  EXPECT_FALSE(fs::exists(server.dir() / "escape"));
  // An earlier job's files keep their names: a job whose name is taken
  // (here, made by hand) gets another.
  const std::string second = "plain-" + std::to_string(first + 1);
  ostrel::testing::WriteFileBytes(server.output() / (second + "_1.png"), "earlier");
  const int next = server.Print(document, "image/pwg-raster", "plain");
  ASSERT_EQ(next, first + 1);
  ASSERT_EQ(server.WaitJob(next).state, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(server.OutputFiles(), (std::vector<std::string>{"escape_rm-" + std::to_string(first) + "_1.png",
                                                             second + "-2_1.png", second + "_1.png"}));
  EXPECT_EQ(ostrel::testing::ReadFileBytes(server.output() / (second + "_1.png")), "earlier");
}

TEST(PrinterSettings, ValuesTheServiceWouldNotUnderstandAreRefusedOnTheCommandLineAndKept) {
  PrinterServer server;
  struct Case {
    const char* assignment;
    const char* message;
  };
  // Each assignment is refused with a non-zero exit and a message that names the reason.
  for (const Case& c : {Case{"color_format=LZW", "\"LZW\" matches no keyword"},
                        Case{"bw_format=tiff", "\"tiff\" matches no keyword"},
                        Case{"output_folder=relative/out", "absolute path"},
                        Case{"color_ext=../x", "cannot contain '/'"},
                        Case{"multipage=maybe", "neither true nor false"},
                        Case{"no_such=1", "not a setting"}}) {
    SCOPED_TRACE(c.assignment);
    const RunResult run = server.Settings(c.assignment);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_THAT(run.output, HasSubstr(c.message));
  }
  // Values are accepted case-insensitively for booleans: TRUE is stored and shown as true.
  ExpectSettings(server, "color_format=jpg color_ext=jpeg multipage=TRUE WM_FORM_NAME=Receiver-title");
  const RunResult shown = server.Settings("");
  EXPECT_THAT(shown.output, HasSubstr("color_format=jpg\n"));
  EXPECT_THAT(shown.output, HasSubstr("color_ext=jpeg\n"));
  EXPECT_THAT(shown.output, HasSubstr("multipage=true\n"));

  // Kept across a restart: the format words in PAPPL's state, the rest beside it.
  server.Stop();
  server.Start();
  const RunResult again = server.Settings("");
  EXPECT_THAT(again.output, HasSubstr("color_format=jpg\n"));
  EXPECT_THAT(again.output, HasSubstr("color_ext=jpeg\n"));
  EXPECT_THAT(again.output, HasSubstr("multipage=true\n"));
}

TEST(PrinterSettings, TheWebPageRefusesAFormatWordWithTheReasonAndStoresNothing) {
  PrinterServer server;
  const std::string page = "http://localhost:" + std::to_string(server.port()) + "/output-settings";
  const fs::path cookies = server.dir() / "cookies";
  const RunResult get = RunCaptured("/usr/bin/curl", "-s -c " + cookies.string() + " " + page);
  std::smatch session;
  // The form's hidden session value is taken from the page and sent back with the cookie jar, as
  // the web form requires.
  ASSERT_TRUE(std::regex_search(get.output, session, std::regex("name=\"session\" value=\"([^\"]+)\""))) << get.output;
  // The post is otherwise valid; only color_format carries a word in capitals.
  const std::string post = "-s -b " + cookies.string() + " --data session=" + session[1].str() +
                           "&printer=1&output_folder=" + server.output().string() +
                           "&color_format=LZW&color_ext=tif&bw_format=png&bw_ext=png " + page;
  const RunResult refused = RunCaptured("/usr/bin/curl", post);
  EXPECT_THAT(refused.output, HasSubstr("Not saved"));
  // The reason appears in the page HTML-escaped.
  EXPECT_THAT(refused.output, HasSubstr("&quot;LZW&quot; matches no keyword"));
  // color_ext is still png, so none of the refused form's fields was stored, not even the valid
  // ones.
  EXPECT_THAT(server.Settings("").output, HasSubstr("color_ext=png\n"));

  // The same post with lzw in lower case is saved, and the format and extension are then shown
  // together.
  const RunResult saved = RunCaptured("/usr/bin/curl", std::regex_replace(post, std::regex("LZW"), "lzw"));
  EXPECT_THAT(saved.output, HasSubstr("Changes saved"));
  EXPECT_THAT(server.Settings("").output, HasSubstr("color_format=lzw\ncolor_ext=tif\n"));
}

}  // namespace
}  // namespace ostrel::printer::testing
