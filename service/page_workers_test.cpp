/*
 * Checks how JobWorkers picks a worker count from the setting and the hardware thread count, and
 * how ConvertInPageOrder behaves. It must publish pages 1..count in order whatever order workers
 * finish in, keep the number of pages converted ahead bounded, and stop at the first failing page,
 * handing its exception to the caller.
 */
#include "service/page_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

TEST(JobWorkersTest, OnePerHardwareThreadLoweredByTheSetting) {
  struct Case {
    const char* setting;
    unsigned hardware;
    int expected;
  };
  const bool wide = sizeof(void*) == 8;
  // "16" never raises the count; "0", "-3" and "2x" are ignored because strtol must consume the
  // whole text and give a positive number below the hardware count; with 0 hardware threads the
  // result is 1, so "3" is not below it; a 32-bit build caps 8 at 4.
  const Case cases[] = {
      {nullptr, 8, wide ? 8 : 4}, {"", 8, wide ? 8 : 4}, {"2", 8, 2},  {"1", 8, 1},
      {"16", 8, wide ? 8 : 4},    {"0", 8, wide ? 8 : 4}, {"-3", 8, wide ? 8 : 4},
      {"2x", 8, wide ? 8 : 4},    {nullptr, 0, 1},        {"3", 0, 1}, {nullptr, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JobWorkers(c.setting, c.hardware), c.expected)
        << (c.setting ? c.setting : "(unset)") << ", " << c.hardware << " threads";
  }
}

TEST(ConvertInPageOrderTest, PublishesInPageOrderWithFewPagesAhead) {
  for (int workers : {1, 2, 4, 7}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const std::int32_t count = 40;
    std::mutex mutex;
    // Seeding with the worker count makes each pass's sleep pattern repeat from run to run.
    std::mt19937 random(static_cast<unsigned>(workers));
    std::atomic<int> ahead{0};
    int mostAhead = 0;
    std::vector<std::int32_t> published;
    ConvertInPageOrder(
        count, workers,
        [&](std::int32_t page) {
          int sleep;
          {
            std::lock_guard lock(mutex);
            // Sleeps of up to 3 ms make pages finish out of order, so publishing has to reorder
            // them.
            sleep = static_cast<int>(random() % 3000);
          }
          std::this_thread::sleep_for(std::chrono::microseconds(sleep));
          // ahead counts pages converted but not yet published; publish decrements it.
          const int now = ++ahead;
          {
            std::lock_guard lock(mutex);
            mostAhead = std::max(mostAhead, now);
          }
          ConvertedPage converted;
          // The path ends in the page's last digit at index 5, so publish can check that it got
          // that page's own result.
          converted.outputPath = u"page " + std::u16string(1, static_cast<char16_t>(u'0' + page % 10));
          return converted;
        },
        [&](std::int32_t page, ConvertedPage& converted) {
          --ahead;
          EXPECT_EQ(converted.outputPath[5], static_cast<char16_t>(u'0' + page % 10));
          published.push_back(page);
        });
    std::vector<std::int32_t> expected;
    for (std::int32_t page = 1; page <= count; ++page) expected.push_back(page);
    EXPECT_EQ(published, expected);
    // Workers may take pages up to the last handed-over page plus 2*workers, and that page still
    // counts until its publish decrements ahead, so at most 2*workers+1 are counted.
    EXPECT_LE(mostAhead, 2 * workers + 1);
  }
}

TEST(ConvertInPageOrderTest, AnExceptionStopsTheRunAndReachesTheCaller) {
  for (int workers : {1, 3}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    std::vector<std::int32_t> published;
    EXPECT_THROW(ConvertInPageOrder(
                     2147483647, workers,
                     [](std::int32_t page) {
                       if (page == 5) throw std::runtime_error("page 5");
                       return ConvertedPage{};
                     },
                     [&](std::int32_t page, ConvertedPage&) { published.push_back(page); }),
                 std::runtime_error);
    EXPECT_EQ(published, (std::vector<std::int32_t>{1, 2, 3, 4}));
  }
}

}  // namespace
}  // namespace ostrel
