/*
 * Tests the log functions on real files in a temporary folder: creation without a byte-order mark,
 * appending after existing bytes, silently dropping paths that cannot be opened, and the error
 * record. A concurrency test starts this same test program twice as children filtered to
 * LogChild.AppendRecords. Environment variables make those children append 10000 records each to
 * one file; run directly, that test skips.
 */
#include "service/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "service/system_error.h"
#include "service/text.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"

namespace ostrel {
namespace {

using testing::PathText;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

TEST(LogTest, FirstAppendCreatesTheFileWithoutByteOrderMark) {
  TempDir dir;
  const std::u16string log = PathText(dir / "a.log");
  LogAppend(log, u"Save File = ");
  EXPECT_EQ(ReadFileBytes(dir / "a.log"), Utf16LeBytes(u"Save File = "));
}

TEST(LogTest, AppendsAfterEarlierContent) {
  TempDir dir;
  // The earlier bytes are kept untouched, and the UTF-16LE records follow right after them.
  WriteFileBytes(dir / "a.log", "old\x01");
  const std::u16string log = PathText(dir / "a.log");
  LogRecord(log, {u"Save File = ", u"C:\\x_1.jpg", u"\r\n"});
  LogAppend(log, u"\u00e9");
  EXPECT_EQ(ReadFileBytes(dir / "a.log"), "old\x01" + Utf16LeBytes(u"Save File = C:\\x_1.jpg\r\n\u00e9"));
}

TEST(LogTest, UnopenableLogIsDroppedSilently) {
  TempDir dir;
  // The folder "missing" never exists, so the open fails and nothing is created. The empty path
  // returns before any open.
  LogAppend(PathText(dir / "missing" / "a.log"), u"x");
  LogAppend(u"", u"x");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LogTest, ErrorRecordCarriesTheSystemText) {
  TempDir dir;
  const std::u16string log = PathText(dir / "a.log");
  const std::uint32_t code = 2;  // "file not found" on both systems
  LogErrorCode(log, code);
  const std::u16string text = SystemErrorText(code);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(ReadFileBytes(dir / "a.log"), Utf16LeBytes(u"GetLastError = " + text + u"\r\n"));
}

// Run by the test below in child processes: appends records to the log
// named by OSTREL_LOG_CHILD_FILE.
TEST(LogChild, AppendRecords) {
  const char* file = std::getenv("OSTREL_LOG_CHILD_FILE");
  const char* tag = std::getenv("OSTREL_LOG_CHILD_TAG");
  if (file == nullptr || tag == nullptr) GTEST_SKIP() << "runs only as a child of ConcurrentJobsNeverInterleave";
  const std::u16string log = FromUtf8(file);
  const std::u16string prefix = FromUtf8(tag);
  for (int i = 0; i < 10000; ++i) {
    LogRecord(log, {u"Save File = ", prefix + u"\\page_" + DecimalText(i) + u".jpg", u"\r\n"});
  }
}

TEST(LogTest, ConcurrentJobsNeverInterleave) {
  TempDir dir;
  const std::filesystem::path log = dir / "shared.log";
  const std::filesystem::path self = testing::BuiltProgram("log_test");
  {
    // Both children are started before either is waited on, so their appends can overlap in time.
    testing::BackgroundProgram a(self, u"--gtest_filter=LogChild.AppendRecords",
                                 {{"OSTREL_LOG_CHILD_FILE", log.string()}, {"OSTREL_LOG_CHILD_TAG", "A"}});
    testing::BackgroundProgram b(self, u"--gtest_filter=LogChild.AppendRecords",
                                 {{"OSTREL_LOG_CHILD_FILE", log.string()}, {"OSTREL_LOG_CHILD_TAG", "B"}});
    ASSERT_EQ(a.Wait(std::chrono::minutes(5)).exitCode, 0);
    ASSERT_EQ(b.Wait(std::chrono::minutes(5)).exitCode, 0);
  }
  const std::string bytes = ReadFileBytes(log);
  // An odd byte count would mean a record cut inside a code unit.
  ASSERT_EQ(bytes.size() % 2, 0u);
  const std::u16string text = FromUtf16LeBytes(bytes);
  const std::regex record(R"(Save File = ([AB])\\page_(\d+)\.jpg)");
  int next[2] = {0, 0};
  std::size_t start = 0;
  int records = 0;
  // Each line up to its CRLF must match the pattern whole, so bytes of the other child inside a
  // record fail the match. next[who] requires each child's numbers to arrive as 0, 1, 2 and so on.
  while (start < text.size()) {
    const std::size_t end = text.find(u"\r\n", start);
    ASSERT_NE(end, std::u16string::npos);
    const std::string line = ToUtf8(text.substr(start, end - start));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, record)) << line;
    const int who = m[1] == "A" ? 0 : 1;
    EXPECT_EQ(std::stoi(m[2]), next[who]) << "records of one job stay in order";
    ++next[who];
    ++records;
    start = end + 2;
  }
  // With the order check, these counts show that every record of each child arrived exactly once.
  EXPECT_EQ(records, 20000);
  EXPECT_EQ(next[0], 10000);
  EXPECT_EQ(next[1], 10000);
}

}  // namespace
}  // namespace ostrel
