/*
 * Checks that records written by RecordLine read back unchanged through ParseRecords, and how
 * escapes and surrogates are read.
 */
#include "tools/record_args/record_json.h"

#include <gtest/gtest.h>

namespace ostrel::record_args {
namespace {

TEST(RecordJsonTest, RecordsReadBackWhole) {
  // Spaces, quotes, backslashes, control bytes and an empty argument all have to survive the round
  // trip.
  const ArgsRecord first{"/bin/app", "", {"/tmp/a b/x_1.jpg", "quote \" and \\ back", "tab\tnew\nline\x01", ""}};
  const ArgsRecord second{"C:\\app.exe", "\"C:\\app.exe\" \"D:\\t\xc3\xa4st.tif\"", {"D:\\t\xc3\xa4st.tif"}};
  // The third line has no newline, so only two records come back.
  const std::string text = RecordLine(first) + RecordLine(second) + "{\"program\": \"unfinished";
  const std::vector<ArgsRecord> records = ParseRecords(text);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].program, first.program);
  EXPECT_EQ(records[0].args, first.args);
  EXPECT_EQ(records[1].commandLine, second.commandLine);
  EXPECT_EQ(records[1].args, second.args);
}

TEST(RecordJsonTest, ReadsEscapedCharactersBeyondAscii) {
  const auto records = ParseRecords("{\"args\": [\"\\u00e4\\ud83d\\ude00\", \"\\/\"]}\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args, (std::vector<std::string>{"\xc3\xa4\xf0\x9f\x98\x80", "/"}));
}

TEST(RecordJsonTest, UnpairedSurrogateEscapeIsAReplacementCharacter) {
  const auto records = ParseRecords("{\"args\": [\"\\ud83d\\u0041\", \"\\ude00\"]}\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].args, (std::vector<std::string>{"\xef\xbf\xbd" "A", "\xef\xbf\xbd"}));
}

}  // namespace
}  // namespace ostrel::record_args
