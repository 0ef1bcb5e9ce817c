// A job converted on one worker and on several gives the same files, byte
// for byte, the same log, the same receiver messages in the same order and
// the same result list: pages run side by side, their effects in page order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "service/test_bmp.h"
#include "service/text.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"
#include "test_support/test_settings.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PathText;

// What one run leaves behind; two runs are compared member by member.
struct Outcome {
  std::map<std::string, std::string> files;  // name -> bytes
  std::string log;                           // with the folder's path taken out
  std::string messages;
  std::string handOff;
};

// The folder's path as written in JSON: every backslash doubled.
std::string JsonEscaped(std::string path) {
  // The search resumes two past the insertion to skip the new pair: C:\a\b becomes C:\\a\\b.
  for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 2)) {
    path.insert(at, 1, '\\');
  }
  return path;
}

std::string WithoutFolder(std::string text, const fs::path& folder) {
  const std::string plain = ToUtf8(PathText(folder));
  // The plain path is replaced before the escaped one; without backslashes both are equal and the
  // second pass finds nothing.
  for (const std::string& path : {plain, JsonEscaped(plain)}) {
    for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at)) {
      text.replace(at, path.size(), "<folder>");
    }
  }
  return text;
}

void WritePage(const fs::path& path, int bitsPerPixel, int seed) {
  testing::TestBmp bmp;
  // The seed makes every page different: page 3 is 341 by 249 at 4080 pixels per metre.
  bmp.width = 320 + seed * 7;
  bmp.height = 240 + seed * 3;
  bmp.bitsPerPixel = bitsPerPixel;
  bmp.xPpm = bmp.yPpm = 3780 + seed * 100;
  // One-bit pages get an explicit black and white table, and the red channel, 0 or 1, picks the
  // entry.
  if (bitsPerPixel == 1) bmp.palette = {{0, 0, 0}, {255, 255, 255}};
  bmp.pixel = [seed, bitsPerPixel](std::int32_t x, std::int32_t y) {
    if (bitsPerPixel == 1) return imaging::Rgb{static_cast<std::uint8_t>((x / 5 + y / 3 + seed) % 3 == 0), 0, 0};
    return imaging::Rgb{static_cast<std::uint8_t>(x * 3 + seed * 40), static_cast<std::uint8_t>(y * 5 - x),
                        static_cast<std::uint8_t>((x ^ y) + seed)};
  };
  testing::WriteFileBytes(path, testing::MakeBmp(bmp));
}

Outcome RunJob(const std::u16string& title, const std::string& workers, bool multipage) {
  testing::TempDir dir;
  const fs::path base = dir / "job";
  // Pages of every profile, a page that is missing (4), one that is not a
  // picture (6) and one whose output cannot be written (7).
  const int depths[] = {24, 8, 1, 0, 24, -1, 8, 24, 1, 24, 8, 24};
  const int count = static_cast<int>(std::size(depths));
  for (int i = 1; i <= count; ++i) {
    const fs::path page = dir / ("job_" + std::to_string(i));
    if (depths[i - 1] > 0) WritePage(page, depths[i - 1], i);
    if (depths[i - 1] < 0) testing::WriteFileBytes(page, "not a picture");
  }
  // Only when pages are saved one by one: a folder already named job_7.gif makes that page's save
  // fail.
  if (!multipage) fs::create_directory(dir / "job_7.gif");

  testing::TestSettings settings(dir.path());
  if (multipage) {
    settings.Text("color_format", u"lzw").Text("color_ext", u"tif").Text("bw_format", u"fax4").Text("bw_ext", u"tif");
  } else {
    settings.Text("color_format", u"jpg").Text("color_ext", u"jpg").Text("bw_format", u"gif").Text("bw_ext", u"gif");
  }
  settings.Text("multipage", multipage ? u"true" : u"false");
  // The title has to match the receiver's --until-end argument.
  settings.Text("WM_FORM_NAME", title).Dword("current_jobid", 5);
  settings.Text("is_log_file", u"true").Text("log_file", PathText(dir / "job.log"));
  // The hand-off program is the recorder, so the hand-off shows up in record.json.
  settings.Text("load_extapp", u"true").Text("extapp", PathText(testing::BuiltProgram("ostrel-record-args")));
  auto environment = settings.Apply();
  // The worker count is the only thing that differs between the two runs.
  environment["OSTREL_WORKERS"] = workers;
  environment["OSTREL_RECORD_ARGS_FILE"] = (dir / "record.json").string();
#ifndef _WIN32
  environment["XDG_RUNTIME_DIR"] = dir.path().string();
#endif

  Outcome outcome;
  {
    testing::BackgroundProgram receiver(testing::BuiltProgram("ostrel-receiver"), u"--until-end \"" + title + u"\"",
                                        environment);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The job starts only after the receiver's error output reports it is listening, or after 60
    // seconds.
    while (receiver.Errors().find("listening") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    const testing::ProgramResult job = testing::RunProgram(
        testing::BuiltProgram("ostrel"), u"\"" + PathText(base) + u"\" " + DecimalText(count), environment);
    EXPECT_EQ(job.exitCode, 0);
    // The receiver is told to end on its own; leaving the block destroys the handle, which kills
    // it if it still runs.
    EXPECT_FALSE(receiver.Wait(60s).timedOut);
    outcome.messages = WithoutFolder(receiver.Output(), dir.path());
  }
  // The hand-off is started, not waited for.
  for (int i = 0; i < 600 && !fs::exists(dir / "record.json"); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(200ms);
  outcome.handOff = WithoutFolder(testing::ReadFileBytes(dir / "record.json"), dir.path());
  // The log is UTF-16LE; it is decoded and turned into UTF-8 before the folder path is taken out.
  outcome.log = WithoutFolder(ToUtf8(FromUtf16LeBytes(testing::ReadFileBytes(dir / "job.log"))), dir.path());
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // The log and the record are already held in folder-free form above.
    if (name == "job.log" || name == "record.json" || name == "settings.reg") continue;
    // A folder, such as the one in the way of job_7.gif, counts as "<folder>", so its presence is
    // compared as well.
    outcome.files[name] = entry.is_directory() ? "<folder>" : testing::ReadFileBytes(entry.path());
  }
  return outcome;
}

TEST(WorkersE2eTest, OneWorkerAndSeveralGiveTheSameJob) {
  // The steady clock makes the title new on every run, so receivers from other runs do not match
  // it.
  const std::u16string title = FromUtf8(
      "ostrel-e2e-workers-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (const bool multipage : {false, true}) {
    SCOPED_TRACE(multipage ? "multipage" : "pages");
    const Outcome one = RunJob(title, "1", multipage);
    const Outcome several = RunJob(title, "4", multipage);
    EXPECT_EQ(several.log, one.log);
    EXPECT_EQ(several.messages, one.messages);
    EXPECT_EQ(several.handOff, one.handOff);
    ASSERT_EQ(several.files.size(), one.files.size());
    for (const auto& [name, bytes] : one.files) {
      ASSERT_TRUE(several.files.count(name)) << name;
      // Comparing with == keeps the whole bytes of large images out of a failure message.
      EXPECT_TRUE(several.files.at(name) == bytes) << name << " differs";
    }
    // The job did what it should: the failures are in the log, the pages
    // that were written are there.
    const std::string folder = "<folder>" + std::string(1, static_cast<char>(fs::path::preferred_separator));
    EXPECT_NE(one.log.find("Load File ERROR = " + folder + "job_4"), std::string::npos) << one.log;
    EXPECT_NE(one.log.find("Load File ERROR = " + folder + "job_6"), std::string::npos) << one.log;
    if (multipage) {
      EXPECT_TRUE(one.files.count("job.tif"));
    } else {
      EXPECT_NE(one.log.find("Save File ERROR = " + folder + "job_7.gif"), std::string::npos) << one.log;
      EXPECT_TRUE(one.files.count("job_12.jpg"));
    }
  }
}

}  // namespace
}  // namespace ostrel
