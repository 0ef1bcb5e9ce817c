// A job run by the built ostrel, for the end-to-end tests of the steps after
// the page loop: page bitmaps, settings, the run, the log, and the records
// of ostrel-record-args standing in for the external application.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "service/test_bmp.h"
#include "service/text.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"
#include "test_support/test_settings.h"
#include "tools/record_args/record_json.h"

namespace ostrel::testing {

class JobE2eTest : public ::testing::Test {
 protected:
  JobE2eTest() : settings(dir.path()) {
    environment["OSTREL_RECORD_ARGS_FILE"] = RecordFile().string();
#ifndef _WIN32
    // Receivers of this test listen in a folder of its own.
    environment["XDG_RUNTIME_DIR"] = dir.path().string();
#endif
    settings.Text("is_log_file", u"true").Text("log_file", PathText(dir / "job.log"));
  }

  std::filesystem::path Base() const { return dir / "job"; }
  std::u16string BaseText() const { return PathText(Base()); }
  std::filesystem::path File(const std::string& suffix) const { return dir / ("job" + suffix); }
  std::u16string FileText(const std::string& suffix) const { return PathText(File(suffix)); }
  std::filesystem::path RecordFile() const { return dir / "record.json"; }
  static std::filesystem::path RecordProgram() { return BuiltProgram("ostrel-record-args"); }

  // Page i as a bitmap: 24 bits takes the colour profile, 1 bit the
  // black-and-white one.
  void WritePage(int i, int bitsPerPixel, std::int32_t width = 40, std::int32_t height = 24) {
    TestBmp bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bitsPerPixel = bitsPerPixel;
    bmp.xPpm = bmp.yPpm = 7874;  // 200 dpi
    if (bitsPerPixel == 1) {
      bmp.palette = {{0, 0, 0}, {255, 255, 255}};
      bmp.pixel = [](std::int32_t x, std::int32_t y) {
        return imaging::Rgb{static_cast<std::uint8_t>((x / 3 + y / 2) % 3 == 0 ? 0 : 1), 0, 0};
      };
    } else {
      bmp.pixel = [i](std::int32_t x, std::int32_t y) {
        return imaging::Rgb{static_cast<std::uint8_t>(x * 6 + i * 40), static_cast<std::uint8_t>(y * 10),
                            static_cast<std::uint8_t>(255 - x * 3)};
      };
    }
    WriteFileBytes(dir / ("job_" + std::to_string(i)), MakeBmp(bmp));
  }

  // The colour pages take colourFormat, the black-and-white ones bwFormat;
  // every extension as given.
  void Formats(const std::u16string& colourFormat, const std::u16string& colourExt, const std::u16string& bwFormat,
               const std::u16string& bwExt) {
    settings.Text("color_format", colourFormat).Text("color_ext", colourExt);
    settings.Text("bw_format", bwFormat).Text("bw_ext", bwExt);
  }

  // Runs `ostrel "<dir>/job" pages` and waits for its end.
  void Run(int pages) {
    auto env = settings.Apply();
    env.insert(environment.begin(), environment.end());
    const ProgramResult result =
        RunProgram(BuiltProgram("ostrel"), u"\"" + BaseText() + u"\" " + DecimalText(pages), env);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.exitCode, 0);
  }

  std::u16string Log() const {
    return FromUtf16LeBytes(ReadFileBytes(dir / "job.log"));
  }

  // The service does not wait for what it starts: poll for the records
  // until count have come or the deadline has passed.
  std::vector<record_args::ArgsRecord> WaitForRecords(std::size_t count,
                                                      std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<record_args::ArgsRecord> records;
    for (;;) {
      records = record_args::ParseRecords(ReadFileBytes(RecordFile()));
      if (records.size() >= count || std::chrono::steady_clock::now() >= deadline) return records;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  static std::vector<std::string> Utf8Args(std::initializer_list<std::u16string> args) {
    std::vector<std::string> out;
    for (const auto& a : args) out.push_back(ToUtf8(a));
    return out;
  }

  TempDir dir;
  TestSettings settings;
  std::map<std::string, std::string> environment;
};

}  // namespace ostrel::testing
