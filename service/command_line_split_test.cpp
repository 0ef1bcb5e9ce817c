#include "service/command_line_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

struct SplitCase {
  std::u16string text;
  std::vector<std::u16string> args;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsAsWindowsProgramsDo) {
  EXPECT_EQ(SplitCommandLine(GetParam().text), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{u"", {}},
        SplitCase{u" \t ", {}},
        // The result lists of the hand-off: quoted paths, each with a blank.
        SplitCase{u"\"/jobs/a b_1.jpg\" \"/jobs/a b_2.jpg\" ", {u"/jobs/a b_1.jpg", u"/jobs/a b_2.jpg"}},
        SplitCase{u"\"C:\\jobs\\a.tif\"", {u"C:\\jobs\\a.tif"}},
        SplitCase{u"  one\ttwo  three ", {u"one", u"two", u"three"}},
        // Backslashes are literal unless they come before a quote.
        SplitCase{u"a\\\\b c\\", {u"a\\\\b", u"c\\"}},
        SplitCase{u"a\\\"b", {u"a\"b"}},
        SplitCase{u"a\\\\\"b c\"", {u"a\\b c"}},
        SplitCase{u"a\\\\\\\"b", {u"a\\\"b"}},
        // A folder path whose last backslash is doubled closes the quotes;
        // a single one makes the quote literal and the quotes go on.
        SplitCase{u"\"C:\\dir\\\\\" x", {u"C:\\dir\\", u"x"}},
        SplitCase{u"\"C:\\dir\\\" x", {u"C:\\dir\" x"}},
        // Quotes inside an argument group without splitting it.
        SplitCase{u"ab\"c d\"e f", {u"abc de", u"f"}},
        SplitCase{u"\"\"", {u""}},
        SplitCase{u"\"\" x", {u"", u"x"}},
        // A doubled quote inside quotes is a literal quote and ends them.
        SplitCase{u"\"a\"\"b c\"", {u"a\"b", u"c"}},
        SplitCase{u"\"\"\"", {u"\""}},
        // An unclosed quote runs to the end.
        SplitCase{u"\"a b", {u"a b"}},
        // Characters beyond ASCII pass unchanged.
        SplitCase{u"\"/t\u00e4st/\u6587\" x", {u"/t\u00e4st/\u6587", u"x"}}));

}  // namespace
}  // namespace ostrel
