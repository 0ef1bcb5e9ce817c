/*
 * Checks ParseArguments against a table of command lines, each paired with the base path and count
 * it should give. Also checks ArgumentsTextFromArgv against argv arrays, with one round trip
 * through both functions.
 */
#include "service/job_args.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// One table row: the arguments text and the basePath and pageCount that ParseArguments must return
// for it.
struct ParseCase {
  std::u16string text;
  std::u16string basePath;
  std::int32_t pageCount;
};

class ParseArgumentsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseArgumentsTest, GivesBasePathAndCount) {
  const ParseCase& c = GetParam();
  const JobArgs args = ParseArguments(c.text);
  EXPECT_EQ(args.basePath, c.basePath);
  EXPECT_EQ(args.pageCount, c.pageCount);
}

// Rows cover quoting, blanks, signs, tabs, missing quotes and overflow. A tab stays in the count
// text, so "0\t3" stops at the tab and reads 0. An unquoted line loses its first character, and
// with no quote everything lands in the base path. 2147483648 and longer numbers come back capped
// at 2147483647.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseArgumentsTest,
    ::testing::Values(
        ParseCase{uR"("C:\jobs\a" 3)", uR"(C:\jobs\a)", 3},
        ParseCase{uR"("C:\my jobs\a b" 12)", uR"(C:\my jobs\a b)", 12},
        ParseCase{uR"("C:\jobs\a"3)", uR"(C:\jobs\a)", 3},          // no blank before the count
        ParseCase{uR"("C:\jobs\a" 1 2)", uR"(C:\jobs\a)", 12},      // blanks between digits dropped
        ParseCase{uR"("C:\jobs\a" "3")", uR"(C:\jobs\a)", 3},       // later quotes dropped
        ParseCase{uR"("C:\jobs\a" 7x)", uR"(C:\jobs\a)", 7},
        ParseCase{uR"("C:\jobs\a" x7)", uR"(C:\jobs\a)", 0},
        ParseCase{uR"("C:\jobs\a" -2)", uR"(C:\jobs\a)", 0},        // a sign is never read
        ParseCase{uR"("C:\jobs\a" +2)", uR"(C:\jobs\a)", 0},
        ParseCase{uR"("C:\jobs\a" 0)", uR"(C:\jobs\a)", 0},
        ParseCase{uR"("C:\jobs\a")", uR"(C:\jobs\a)", 0},
        ParseCase{u"\"C:\\jobs\\a\"\t3", uR"(C:\jobs\a)", 0},        // a tab is not dropped
        ParseCase{uR"(C:\jobs\a 3)", uR"(:\jobs\a 3)", 0},          // first character skipped
        ParseCase{uR"("C:\jobs\a 3)", uR"(C:\jobs\a 3)", 0},        // no closing quote
        ParseCase{uR"("C:\jobs\a" 99999999999)", uR"(C:\jobs\a)", 2147483647},
        ParseCase{uR"("C:\jobs\a" 2147483647)", uR"(C:\jobs\a)", 2147483647},
        ParseCase{uR"("C:\jobs\a" 2147483648)", uR"(C:\jobs\a)", 2147483647},
        ParseCase{uR"(""3)", u"", 3},
        ParseCase{u"", u"", 0},
        ParseCase{u"\"", u"", 0},
        ParseCase{u"x", u"", 0},
        ParseCase{uR"("a" 0003)", u"a", 3}));

TEST(ArgumentsTextFromArgvTest, FormsTheWindowsCommandLine) {
  const char* withCount[] = {"ostrel", "/tmp/jobs/a", "3"};
  EXPECT_EQ(ArgumentsTextFromArgv(3, withCount), u"\"/tmp/jobs/a\" 3");
  // A blank inside argv[1] stays in the base path because the rebuilt text quotes it; later
  // arguments are joined by single blanks.
  const char* spaced[] = {"ostrel", "/tmp/my jobs/a b", "1", "2"};
  EXPECT_EQ(ArgumentsTextFromArgv(4, spaced), u"\"/tmp/my jobs/a b\" 1 2");
  const char* none[] = {"ostrel"};
  EXPECT_EQ(ArgumentsTextFromArgv(1, none), u"");
  const char* only[] = {"ostrel", "/tmp/a"};
  EXPECT_EQ(ArgumentsTextFromArgv(2, only), u"\"/tmp/a\"");

  // The rebuilt text parses back to the original path and count.
  const JobArgs args = ParseArguments(ArgumentsTextFromArgv(3, withCount));
  EXPECT_EQ(args.basePath, u"/tmp/jobs/a");
  EXPECT_EQ(args.pageCount, 3);
}

}  // namespace
}  // namespace ostrel
