/*
 * Checks the UTF-8 and UTF-16 helpers from text.h against fixed expected outputs. It covers
 * well-formed text in both directions, ill-formed UTF-8 and unpaired surrogates replaced by
 * U+FFFD, UTF-16LE byte strings, and decimal formatting. The table-driven cases use SCOPED_TRACE
 * so that a failure names its case.
 */
#include "text/text.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// One conversion case: a label for failure messages and the same text in both encodings. For
// ill-formed input, only the utf8 field is converted and compared.
struct Utf8Case {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

// Well-formed text converts both ways without change.
TEST(TextTest, WellFormedTextRoundTrips) {
  // The NUL case builds both strings with an explicit length of 3, because construction from a
  // plain literal would stop at the NUL. This checks that conversion does not end there.
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"ascii with NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE5\x9B\xBE", u"\u56FE"},
      {"last before surrogates", "\xED\x9F\xBF", u"\uD7FF"},
      {"first after surrogates", "\xEE\x80\x80", u"\uE000"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each direction is compared with the fixed expectation, not with the other direction's
    // output, so mistakes in both directions that cancel out still fail.
    EXPECT_EQ(FromUtf8(c.utf8), c.utf16);
    EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
  }
}

// One U+FFFD per maximal subpart of an ill-formed sequence; the byte that
// breaks a sequence starts the next one.
TEST(TextTest, IllFormedUtf8BecomesReplacementCharacters) {
  const Utf8Case cases[] = {
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ASCII", "\xF0\x9F\x98z", u"\uFFFDz"},
      {"truncated before a lead", "\xE2\x82\xC3\xA9", u"\uFFFD\u00E9"},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only decoding is checked, since these byte strings have no UTF-16 form that would encode
    // back to them.
    EXPECT_EQ(FromUtf8(c.utf8), c.utf16);
  }
}

TEST(TextTest, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::u16string loneHigh(1, char16_t{0xD83D});
  const std::u16string loneLow(1, char16_t{0xDE00});
  EXPECT_EQ(ToUtf8(loneHigh + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(ToUtf8(u"x" + loneLow), "x\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8(loneLow + loneHigh), "\xEF\xBF\xBD\xEF\xBF\xBD");  // wrong order
  EXPECT_EQ(ToUtf8(loneHigh), "\xEF\xBF\xBD");                       // high at the very end

  // AppendUtf8 appends to the same string in call order. A surrogate value and a value past
  // U+10FFFF each add the three-byte replacement, while U+10FFFF itself adds four bytes.
  std::string out;
  AppendUtf8(out, 0xD800);
  AppendUtf8(out, 0x110000);
  AppendUtf8(out, 0x10FFFF);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
}

TEST(TextTest, Utf16LeBytesBothWays) {
  // Little-endian: each code unit is written low byte first, so 'A' becomes A followed by a zero
  // byte.
  EXPECT_EQ(Utf16LeBytes(u"A\u56FE"), std::string("A\0\xFE\x56", 4));
  EXPECT_EQ(FromUtf16LeBytes(std::string("A\0\xFE\x56\x01", 5)), u"A\u56FE");  // odd byte dropped
}

TEST(TextTest, DecimalText) {
  EXPECT_EQ(DecimalText(0), u"0");
  EXPECT_EQ(DecimalText(-7), u"-7");
  // INT64_MIN is checked on its own because its magnitude is one more than INT64_MAX and cannot be
  // held as a positive int64_t.
  EXPECT_EQ(DecimalText(INT64_MIN), u"-9223372036854775808");
}

}  // namespace
}  // namespace ostrel
