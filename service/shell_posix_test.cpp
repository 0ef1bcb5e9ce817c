/*
 * Tests the POSIX shell by making it start a recording program and reading back the records parsed
 * from the file named by OSTREL_RECORD_ARGS_FILE. The fixture also names that program in
 * OSTREL_OPEN_WITH, so OpenDocuments starts it in place of xdg-open. The shell does not wait for
 * what it starts, so every test polls the file before checking arguments.
 */
#include "service/shell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "service/text.h"
#include "test_support/temp_dir.h"
#include "tools/record_args/record_json.h"

namespace ostrel {
namespace {

using record_args::ArgsRecord;
using Args = std::vector<std::string>;
using testing::PathText;

// With OSTREL_BIN_DIR unset the program is looked for in the current directory; SetUp stops the
// test when it is not there.
std::filesystem::path RecordProgram() {
  const char* bin = std::getenv("OSTREL_BIN_DIR");
  return std::filesystem::path(bin ? bin : ".") / "ostrel-record-args";
}

// The shell does not wait for what it starts: poll for the records.
std::vector<ArgsRecord> WaitForRecords(const std::filesystem::path& file, std::size_t count) {
  // After 20 seconds whatever was read is returned, so the caller's size assertion reports the
  // shortfall instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<ArgsRecord> records;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is parsed again on each pass, and polling stops once at least count records
    // are there.
    records = record_args::ParseRecords(testing::ReadFileBytes(file));
    if (records.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return records;
}

class PosixShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(RecordProgram())) << RecordProgram();
    // Set before anything is started, because the started program receives this process's
    // environment.
    setenv("OSTREL_RECORD_ARGS_FILE", record.c_str(), 1);
    setenv("OSTREL_OPEN_WITH", RecordProgram().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("OSTREL_RECORD_ARGS_FILE");
    unsetenv("OSTREL_OPEN_WITH");
  }

  testing::TempDir dir;
  // Members are built in declaration order, so dir exists before record is made from it.
  std::filesystem::path record = dir / "record.json";
  std::unique_ptr<Shell> shell = MakeSystemShell();
};

TEST_F(PosixShellTest, StartsTheProgramWithTheSplitParameters) {
  const std::u16string program = u"\"" + PathText(RecordProgram()) + u"\"";
  const std::u16string pwned = PathText(dir / "pwned");
  // The third argument holds a command substitution; if a shell ever read it, a file named pwned
  // would appear in dir. The trailing blank must add no argument.
  const std::u16string parameters = u"\"-x\" \"/jobs/a b_1.jpg\" \"/jobs/$(touch " + pwned + u");x.jpg\" ";
  ASSERT_TRUE(shell->StartProgram(program, parameters));

  const auto records = WaitForRecords(record, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args, (Args{"-x", "/jobs/a b_1.jpg", "/jobs/$(touch " + ToUtf8(pwned) + ");x.jpg"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  // The started program is nobody's child here: nothing is left to reap.
  int status = 0;
  // With -1 and WNOHANG, waitpid fails with ECHILD only when this process has no children left, so
  // the intermediate child was reaped and the program belongs elsewhere.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(PosixShellTest, RefusesWhatNamesNoSingleProgram) {
  // An empty quoted name, a path that does not exist (posix_spawnp fails in the intermediate
  // child, which exits with 1) and two names (two parts).
  for (const std::u16string program : {u"\"\"", u"\"/no/such/program\"", u"\"/bin/true\" \"/bin/false\""}) {
    EXPECT_FALSE(shell->StartProgram(program, u"")) << ToUtf8(program);
  }
}

TEST_F(PosixShellTest, OpensEachDocumentOnItsOwn) {
  // The empty quoted document is skipped, so three parts give two records.
  const std::u16string documents = u"\"/jobs/a b_1.jpg\" \"\" \"-x.jpg\" ";
  EXPECT_TRUE(shell->OpenDocuments(documents));
  auto records = WaitForRecords(record, 2);
  ASSERT_EQ(records.size(), 2u);
  // Started one after the other, but not waited for: either may come first.
  if (records[0].args != Args{"/jobs/a b_1.jpg"}) std::swap(records[0], records[1]);
  EXPECT_EQ(records[0].args, Args{"/jobs/a b_1.jpg"});
  // A name with a leading dash reaches the opener as a path, not an option.
  EXPECT_EQ(records[1].args, Args{"./-x.jpg"});
}

}  // namespace
}  // namespace ostrel
