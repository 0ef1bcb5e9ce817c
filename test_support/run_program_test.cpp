// The test program starts itself as the child: RunProgramChild.* only act
// when OSTREL_CHILD_ACTION names what to do.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "test_support/run_program.h"
#include "test_support/temp_dir.h"
#include "text/text.h"

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

// Null when the program runs as the test parent; each child test compares it with its own action
// word to decide whether to act.
const char* ChildAction() { return std::getenv("OSTREL_CHILD_ACTION"); }

// Every child is this same test binary, started with a --gtest_filter that names one
// RunProgramChild test.
std::filesystem::path Self() { return BuiltProgram("run_program_test"); }

// Writes what the program was started with to OSTREL_CHILD_FILE: on Windows
// the command line itself, on Linux the arguments one to a line.
TEST(RunProgramChild, RecordArguments) {
  if (ChildAction() == nullptr || std::string(ChildAction()) != "record") GTEST_SKIP();
#ifdef _WIN32
  const std::wstring line = GetCommandLineW();
  // wchar_t is 16 bits on Windows, so each unit copies straight into char16_t before the UTF-8
  // conversion.
  const std::string recorded = ToUtf8(std::u16string(line.begin(), line.end()));
#else
  std::string recorded;
  // GetArgvs includes argv[0], which is why the Linux expectation starts with the program's own
  // path.
  for (const std::string& argument : ::testing::internal::GetArgvs()) recorded += argument + "\n";
#endif
  WriteFileBytes(std::getenv("OSTREL_CHILD_FILE"), recorded);
}

TEST(RunProgramChild, WriteAndExit) {
  if (ChildAction() == nullptr || std::string(ChildAction()) != "exit") GTEST_SKIP();
  // Both streams are flushed before std::exit, so the bytes reach the files the parent reads, and
  // the parent can check that each text lands only in its own stream.
  std::cout << "to output" << std::flush;
  std::cerr << "to errors" << std::flush;
  std::exit(3);
}

TEST(RunProgramChild, Hang) {
  if (ChildAction() == nullptr || std::string(ChildAction()) != "hang") GTEST_SKIP();
  // Sleeps far longer than any limit the parent uses, so only the time limit or Kill ends it.
  std::this_thread::sleep_for(10min);
}

TEST(RunProgramTest, PassesTheArgumentsTextThroughExactly) {
  // Runs only in the parent: inside a child the action variable is set, and this test skips
  // instead of starting more children.
  if (ChildAction() != nullptr) GTEST_SKIP();
  TempDir dir;
  struct Case {
    std::u16string text;
    std::vector<std::string> arguments;  // as the Linux child sees them
  };
  // A quoted path keeps its backslashes, runs of blanks separate arguments and "" gives an empty
  // one, quotes inside a word join its parts, and non-ASCII text reaches the Linux child as UTF-8.
  const Case cases[] = {
      {u"plain", {"plain"}},
      {u"\"C:\\a folder\\job\" 3", {"C:\\a folder\\job", "3"}},
      {u"  two   blanks \"\" end", {"two", "blanks", "", "end"}},
      {u"x\"quoted part\"y \u00e9t\u00e9", {"xquoted party", "\xc3\xa9t\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    const std::u16string text = u"--gtest_filter=RunProgramChild.RecordArguments " + c.text;
    const auto file = dir / "recorded";
    const ProgramResult result =
        RunProgram(Self(), text, {{"OSTREL_CHILD_ACTION", "record"}, {"OSTREL_CHILD_FILE", file.string()}});
    ASSERT_EQ(result.exitCode, 0);
#ifdef _WIN32
    // On Windows the whole command line must be the quoted program path, one blank, then the text
    // unchanged.
    EXPECT_EQ(ReadFileBytes(file), "\"" + Self().string() + "\" " + ToUtf8(text));
#else
    // On Linux the filter arrives as its own argument, between argv[0] and the case's arguments.
    std::string expected = Self().string() + "\n--gtest_filter=RunProgramChild.RecordArguments\n";
    for (const std::string& argument : c.arguments) expected += argument + "\n";
    EXPECT_EQ(ReadFileBytes(file), expected) << ToUtf8(c.text);
#endif
  }
}

TEST(RunProgramTest, CapturesOutputAndExitCode) {
  if (ChildAction() != nullptr) GTEST_SKIP();
  BackgroundProgram child(Self(), u"--gtest_filter=RunProgramChild.WriteAndExit", {{"OSTREL_CHILD_ACTION", "exit"}});
  const ProgramResult result = child.Wait(60s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(child.Output().find("to output"), std::string::npos);
  // Standard error must not be merged into standard output.
  EXPECT_EQ(child.Output().find("to errors"), std::string::npos);
  EXPECT_NE(child.Errors().find("to errors"), std::string::npos);
}

TEST(RunProgramTest, TimeLimitEndsTheProgram) {
  if (ChildAction() != nullptr) GTEST_SKIP();
  const ProgramResult result =
      RunProgram(Self(), u"--gtest_filter=RunProgramChild.Hang", {{"OSTREL_CHILD_ACTION", "hang"}}, 500ms);
  EXPECT_TRUE(result.timedOut);

  BackgroundProgram child(Self(), u"--gtest_filter=RunProgramChild.Hang", {{"OSTREL_CHILD_ACTION", "hang"}});
  // A timed-out Wait leaves the child running; Kill ends it, and a later Wait then reports a real
  // end.
  EXPECT_TRUE(child.Wait(200ms).timedOut);
  child.Kill();
  EXPECT_FALSE(child.Wait(30s).timedOut);
}

TEST(RunProgramTest, MissingProgramIsAnError) {
  if (ChildAction() != nullptr) GTEST_SKIP();
  TempDir dir;
  // A program file that does not exist makes RunProgram throw instead of returning an exit code.
  EXPECT_THROW(RunProgram(dir / "no-such-program", u""), std::runtime_error);
}

}  // namespace
}  // namespace ostrel::testing
