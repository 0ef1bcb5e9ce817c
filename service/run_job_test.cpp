/*
 * Tests RunJob's decisions with scripted steps that record each call they receive. It also tests
 * what RunService is expected to do with its command text before any page runs. Each decision case
 * compares the recorded call list with the expected one, once with a single worker and once with
 * three.
 */
#include "service/run_job.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "service/entry.h"

namespace ostrel {
namespace {

// Records the steps RunJob takes; each page's outcome is scripted.
struct ScriptedJob {
  struct Page {
    bool loads = true;
    bool tiff = false;
  };
  std::vector<Page> pages;
  bool assemblyResult = true;
  std::vector<std::string> calls;

  // The lambdas capture this, so the ScriptedJob must outlive the steps it returns.
  JobSteps Steps() {
    return JobSteps{
        [this](std::int32_t page) {
          // Pages are numbered from 1, so page p reads pages[p - 1]; a page past the end of the
          // script converts as neither loaded nor TIFF.
          const Page p = page <= static_cast<std::int32_t>(pages.size()) ? pages[page - 1] : Page{false, false};
          ConvertedPage converted;
          converted.loaded = p.loads;
          converted.tiffWord = p.tiff;
          return converted;
        },
        [this](JobState& state, std::int32_t page, ConvertedPage& converted) {
          calls.push_back("page " + std::to_string(page));
          // Only a loaded page changes the state, so a TIFF page that failed to load leaves
          // tiffFamily false and no assembly follows.
          if (!converted.loaded) return;
          state.anyPageLoaded = true;
          if (converted.tiffWord) state.tiffFamily = true;
        },
        [this](const JobState&) {
          calls.push_back("assemble");
          return assemblyResult;
        },
        [this](JobState&) { calls.push_back("handoff"); },
    };
  }
};

JobContext Job(std::int32_t pages, bool multipage) {
  JobContext job;
  job.args.basePath = u"C:\\jobs\\a";
  job.args.pageCount = pages;
  job.settings.multipage = multipage;
  return job;
}

using Calls = std::vector<std::string>;

TEST(RunJobTest, Decisions) {
  struct Case {
    const char* name;
    std::int32_t pageCount;
    std::vector<ScriptedJob::Page> pages;
    bool multipage;
    bool assemblyResult;
    Calls expected;
  };
  const Case cases[] = {
      {"pages in order, then hand-off", 3, {{}, {}, {}}, false, true, {"page 1", "page 2", "page 3", "handoff"}},
      {"no page loaded: nothing after the loop", 2, {{false}, {false}}, true, true, {"page 1", "page 2"}},
      {"a missing middle page does not end the loop", 3, {{}, {false}, {}}, false, true,
       {"page 1", "page 2", "page 3", "handoff"}},
      {"TIFF with multipage: assembly, then hand-off", 2, {{true, true}, {true, true}}, true, true,
       {"page 1", "page 2", "assemble", "handoff"}},
      {"failed assembly: no hand-off", 2, {{true, true}, {true, true}}, true, false,
       {"page 1", "page 2", "assemble"}},
      {"TIFF without multipage: no assembly", 1, {{true, true}}, false, false, {"page 1", "handoff"}},
      {"multipage without TIFF: no assembly", 1, {{true, false}}, true, false, {"page 1", "handoff"}},
      {"a TIFF page that did not load sets nothing", 1, {{false, true}}, true, true, {"page 1"}},
      {"no pages", 0, {}, true, true, {}},
  };
  for (const Case& c : cases) {
    // The same decisions whatever the number of workers.
    for (int workers : {1, 3}) {
      // A fresh script for each run, so calls starts empty for each worker count.
      ScriptedJob script{c.pages, c.assemblyResult, {}};
      JobContext job = Job(c.pageCount, c.multipage);
      job.workers = workers;
      RunJob(job, script.Steps());
      EXPECT_EQ(script.calls, c.expected) << c.name << ", " << workers << " workers";
    }
  }
}

// 2147483647 is the largest int32 page count. Conversion throws at page 4, the exception leaves
// RunJob, and exactly four conversions have run.
TEST(RunJobTest, TheLargestPageCountEndsTheLoop) {
  ScriptedJob script;
  int pages = 0;
  JobSteps steps = script.Steps();
  steps.convertPage = [&](std::int32_t page) {
    ++pages;
    if (page > 3) throw std::runtime_error("stop");  // keep the test short
    return ConvertedPage{};
  };
  JobContext job = Job(2147483647, false);
  EXPECT_THROW(RunJob(job, steps), std::runtime_error);
  EXPECT_EQ(pages, 4);
}

// Each text here is expected to return 0 without opening the settings or building steps: empty
// text, a path without a count, counts 0 and -2, a tab before the count, and an unquoted path.
TEST(RunServiceTest, CountZeroReadsNothing) {
  for (const char16_t* text : {u"", u"\"C:\\jobs\\a\"", u"\"C:\\jobs\\a\" 0", u"\"C:\\jobs\\a\" -2",
                               u"\"C:\\jobs\\a\"\t3", u"C:\\jobs\\a 3"}) {
    int opened = 0;
    int stepsMade = 0;
    ServicePlatform platform;
    platform.openSettings = [&] {
      ++opened;
      return std::unique_ptr<SettingsSource>();
    };
    platform.makeSteps = [&](const JobContext&) {
      ++stepsMade;
      return JobSteps{};
    };
    EXPECT_EQ(RunService(text, platform), 0);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(stepsMade, 0);
  }
}

TEST(RunServiceTest, ParsesReadsSettingsAndRunsThePages) {
  int opened = 0;
  // Both scripted pages fail to load, so only the two page calls are recorded and nothing follows
  // the loop.
  ScriptedJob script{{{false}, {false}}, true, {}};
  JobContext seen;
  ServicePlatform platform;
  // A null source leaves every setting at its default: current_jobid reads as empty text, parses
  // to 0 and becomes 1.
  platform.openSettings = [&] {
    ++opened;
    return std::unique_ptr<SettingsSource>();
  };
  platform.makeSteps = [&](const JobContext& job) {
    seen = job;
    return script.Steps();
  };
  EXPECT_EQ(RunService(u"\"C:\\my jobs\\a b\" 2", platform), 0);
  EXPECT_EQ(opened, 1);
  // The quoted path keeps its inner spaces and loses its quotes.
  EXPECT_EQ(seen.args.basePath, u"C:\\my jobs\\a b");
  EXPECT_EQ(seen.settings.current_jobid, 1);
  EXPECT_EQ(script.calls, (Calls{"page 1", "page 2"}));
}

}  // namespace
}  // namespace ostrel
