/*
 * Checks the receiver's JSON line byte for byte, covering escapes, UTF-8 and surrogates, and
 * checks which argument lists the option parser accepts or refuses.
 */
#include "tools/receiver/receiver_output.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ReceiverJsonLineTest, TextIsEscapedAsJsonRequires) {
  struct Case {
    std::u16string text;
    const char* line;
  };
  const Case cases[] = {
      {u"start", R"({"job": 7, "text": "start"})"},
      {u"", R"({"job": 7, "text": ""})"},
      {u"C:\\jobs\\a_1.jpg", R"({"job": 7, "text": "C:\\jobs\\a_1.jpg"})"},
      {u"say \"hi\"", R"({"job": 7, "text": "say \"hi\""})"},
      {u"a\nb\tc\x1f\x7f", "{\"job\": 7, \"text\": \"a\\u000ab\\u0009c\\u001f\x7f\"}"},
      {u"caf\u00e9 \u20ac", "{\"job\": 7, \"text\": \"caf\xc3\xa9 \xe2\x82\xac\"}"},
      {u"\U0001F600", "{\"job\": 7, \"text\": \"\xf0\x9f\x98\x80\"}"},
      // Unpaired surrogates cannot be UTF-8; their escapes keep them exact.
      {std::u16string(u"a") + u'\xD800' + u"b", R"({"job": 7, "text": "a\ud800b"})"},
      {std::u16string(1, u'\xDC00') + u'\xD83D', R"({"job": 7, "text": "\udc00\ud83d"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReceiverJsonLine({7, c.text}), std::string(c.line) + "\n");
  }
}

TEST(ReceiverJsonLineTest, JobIdIsSignedDecimal) {
  EXPECT_EQ(ReceiverJsonLine({-7, u"end"}), "{\"job\": -7, \"text\": \"end\"}\n");
  // The lowest 32-bit value is built as -2147483647 - 1 because the literal 2147483648 does not
  // fit in int.
  EXPECT_EQ(ReceiverJsonLine({-2147483647 - 1, u""}), "{\"job\": -2147483648, \"text\": \"\"}\n");
}

TEST(ReceiverOptionsTest, Arguments) {
  struct Case {
    std::vector<std::u16string> arguments;
    bool valid;
    bool untilEnd;
    std::u16string title;
  };
  // Options may follow the title, and "--" turns a later "--until-end" into the title. An empty
  // title, a second title or an unknown option is refused.
  const Case cases[] = {
      {{u"Title"}, true, false, u"Title"},
      {{u"--until-end", u"Title"}, true, true, u"Title"},
      {{u"Title", u"--until-end"}, true, true, u"Title"},
      {{u"--", u"--until-end"}, true, false, u"--until-end"},
      {{u"My Receiver"}, true, false, u"My Receiver"},
      {{}, false, false, u""},
      {{u"--until-end"}, false, false, u""},
      {{u""}, false, false, u""},
      {{u"A", u"B"}, false, false, u""},
      {{u"--verbose", u"A"}, false, false, u""},
  };
  for (const Case& c : cases) {
    const auto options = ParseReceiverOptions(c.arguments);
    // The argument count is printed to tell which case failed; ASSERT stops the loop at the first
    // mismatch.
    ASSERT_EQ(options.has_value(), c.valid) << c.arguments.size();
    if (!options) continue;
    EXPECT_EQ(options->untilEnd, c.untilEnd);
    EXPECT_EQ(options->title, c.title);
  }
}

}  // namespace
}  // namespace ostrel
