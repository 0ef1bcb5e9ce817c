// The service killed at random moments, single-page jobs and multipage
// assemblies alike. After every kill each page is still somewhere whole: its
// bitmap, a complete output, a complete page file, or inside a complete
// joined file; and a final name holds either what it held before or a
// complete file. A second run then finishes the job and leaves no temporary
// file behind.
//
// OSTREL_KILL_TRIALS sets the number of kills per kind of job (20 by
// default, 4 on Windows, where every start is slow under Wine; the
// benchmark script runs many more).
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "service/test_bmp.h"
#include "service/text.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"
#include "test_support/test_settings.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::PathText;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

constexpr std::int32_t kWidth = 1000;
constexpr std::int32_t kHeight = 1300;

int Trials() {
  const char* text = std::getenv("OSTREL_KILL_TRIALS");
  const int trials = text ? std::atoi(text) : 0;
#ifdef _WIN32
  return trials > 0 ? trials : 4;
#else
  return trials > 0 ? trials : 20;
#endif
}

std::string PhotoPage(int seed) {
  testing::TestBmp bmp;
  bmp.width = kWidth;
  bmp.height = kHeight;
  bmp.xPpm = bmp.yPpm = 11811;
  bmp.pixel = [seed](std::int32_t x, std::int32_t y) {
    std::uint32_t n = static_cast<std::uint32_t>(x * 7919 + y * 104729 + seed * 31);
    n ^= n >> 13;
    n *= 0x5bd1e995u;
    const int grain = static_cast<int>(n >> 28);
    return imaging::Rgb{static_cast<std::uint8_t>((x / 5 + grain + seed * 50) & 0xFF),
                        static_cast<std::uint8_t>((y / 7 + grain) & 0xFF),
                        static_cast<std::uint8_t>(((x + y) / 9) & 0xFF)};
  };
  return testing::MakeBmp(bmp);
}

struct TiffFacts {
  bool whole = false;
  int pages = 0;
};

// Reads every strip of every page; whole only when all read without error
// and every page has the page's size.
TiffFacts ReadTiff(const fs::path& path) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TiffFacts facts;
  TIFF* tif = TIFFOpen(path.string().c_str(), "r");
  if (!tif) return facts;
  bool whole = true;
  do {
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (width != static_cast<std::uint32_t>(kWidth) || height != static_cast<std::uint32_t>(kHeight)) whole = false;
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(TIFFStripSize(tif)));
    for (tstrip_t s = 0; whole && s < TIFFNumberOfStrips(tif); ++s) {
      if (TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())) < 0) whole = false;
    }
    ++facts.pages;
  } while (whole && TIFFReadDirectory(tif));
  TIFFClose(tif);
  facts.whole = whole;
  return facts;
}

bool WholePng(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.string().c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return read && image.width == static_cast<png_uint_32>(kWidth) && image.height == static_cast<png_uint_32>(kHeight);
}

struct Scenario {
  const char* name;
  const char16_t* word;
  const char* ext;
  bool multipage;
  int pages;
};

class KillLoopTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    for (int i = 1; i <= GetParam().pages; ++i) pages_.push_back(PhotoPage(i));
  }

  // The settings of a job in folder; they stay until the next call (on
  // Windows the registry key goes with the object).
  std::map<std::string, std::string> Settings(const fs::path& folder) {
    settings_.reset();
    settings_ = std::make_unique<testing::TestSettings>(folder);
    testing::TestSettings& settings = *settings_;
    settings.Text("color_format", GetParam().word).Text("color_ext", FromUtf8(GetParam().ext));
    settings.Text("multipage", GetParam().multipage ? u"true" : u"false");
    settings.Text("is_log_file", u"true").Text("log_file", PathText(folder / "job.log"));
    return settings.Apply();
  }

  void WritePages(const fs::path& folder) {
    for (std::size_t i = 0; i < pages_.size(); ++i) WriteFileBytes(folder / ("job_" + std::to_string(i + 1)), pages_[i]);
  }

  bool WholeOutput(const fs::path& path) {
    if (!fs::exists(path)) return false;
    if (std::string(GetParam().ext) == "png") return WholePng(path);
    const TiffFacts facts = ReadTiff(path);
    return facts.whole && facts.pages == 1;
  }

  // The invariant after a kill: returns what broke it, or nothing.
  std::string Check(const fs::path& folder) {
    const Scenario& s = GetParam();
    const fs::path joined = folder / (std::string("job.") + s.ext);
    bool joinedWhole = false;
    if (s.multipage && fs::exists(joined)) {
      if (ReadFileBytes(joined) == "earlier") {
        joinedWhole = false;
      } else {
        const TiffFacts facts = ReadTiff(joined);
        if (!facts.whole || facts.pages != s.pages) return "a joined file that is not whole under its final name";
        joinedWhole = true;
      }
    }
    for (int i = 1; i <= s.pages; ++i) {
      const std::string page = "job_" + std::to_string(i);
      const fs::path output = folder / (s.multipage ? page + ".tmp" : page + "." + s.ext);
      const bool outputThere = fs::exists(output);
      const bool outputWhole = outputThere && WholeOutput(output);
      if (outputThere && !outputWhole) return "a broken file under the final name " + output.filename().string();
      const bool bitmapWhole = fs::exists(folder / page) && ReadFileBytes(folder / page) == pages_[i - 1];
      if (fs::exists(folder / page) && !bitmapWhole) return "a damaged page bitmap " + page;
      if (!bitmapWhole && !outputWhole && !joinedWhole) return "page " + std::to_string(i) + " is lost";
    }
    return {};
  }

  std::vector<std::string> pages_;
  std::unique_ptr<testing::TestSettings> settings_;
};

TEST_P(KillLoopTest, EveryPageSurvivesAKillAtAnyMoment) {
  const Scenario& s = GetParam();
  const std::u16string count = DecimalText(s.pages);

  // One undisturbed run tells how long a job takes here.
  Clock::duration undisturbed;
  {
    testing::TempDir folder;
    WritePages(folder.path());
    const auto environment = Settings(folder.path());
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(testing::RunProgram(testing::BuiltProgram("ostrel"), u"\"" + PathText(folder / "job") + u"\" " + count,
                                  environment)
                  .exitCode,
              0);
    undisturbed = Clock::now() - start;
    ASSERT_EQ(Check(folder.path()), "");
    // Undisturbed, the job converts every page.
    for (int i = 1; i <= s.pages; ++i) ASSERT_FALSE(fs::exists(folder / ("job_" + std::to_string(i)))) << i;
  }

  std::mt19937 random(20261216);
  std::uniform_int_distribution<long long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(undisturbed).count() * 11 / 10);
  for (int trial = 0; trial < Trials(); ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    testing::TempDir folder;
    WritePages(folder.path());
    if (s.multipage) WriteFileBytes(folder / (std::string("job.") + s.ext), "earlier");
    const auto environment = Settings(folder.path());
    {
      testing::BackgroundProgram job(testing::BuiltProgram("ostrel"), u"\"" + PathText(folder / "job") + u"\" " + count,
                                     environment);
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      job.Kill();
    }
    ASSERT_EQ(Check(folder.path()), "");

    // The next run finishes the job; nothing temporary is left.
    ASSERT_EQ(testing::RunProgram(testing::BuiltProgram("ostrel"), u"\"" + PathText(folder / "job") + u"\" " + count,
                                  environment)
                  .exitCode,
              0);
    ASSERT_EQ(Check(folder.path()), "");
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
      if (!s.multipage) {
        EXPECT_NE(name.find('.'), std::string::npos) << "a page left unconverted: " << name;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, KillLoopTest,
                         ::testing::Values(Scenario{"lzw_pages", u"lzw", "tif", false, 2},
                                           Scenario{"png_pages", u"png", "png", false, 2},
                                           Scenario{"lzw_multipage", u"lzw", "tif", true, 3}),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel
