/*
 * Turns a command line into JobArgs. ArgumentsTextFromArgv rebuilds a quoted arguments text from
 * argv. ParseArguments splits that text into the base path and a count text, which
 * LeadingDigitsCapped reads.
 */
#include "service/job_args.h"

#include <cstdint>

#include "service/text.h"

namespace ostrel {

namespace {

std::int32_t LeadingDigitsCapped(std::u16string_view text) {
  constexpr std::int64_t kMax = 2147483647;
  std::int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + (c - u'0');
    // Value is at most kMax before each step, so value * 10 + 9 fits in 64 bits. For example,
    // 2147483648 returns kMax at its last digit.
    if (value > kMax) return static_cast<std::int32_t>(kMax);
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

JobArgs ParseArguments(std::u16string_view argumentsText) {
  JobArgs args;
  // Starting at "0" makes a missing or non-digit count read as 0 and leaves digits unchanged: "0"
  // + "12" reads 12.
  std::u16string countText = u"0";
  bool inBase = true;
  for (std::size_t p = 1; p < argumentsText.size(); ++p) {
    const char16_t c = argumentsText[p];
    if (c == u'"') {
      inBase = false;
    } else if (inBase) {
      args.basePath += c;
    } else if (c != u' ') {
      countText += c;
    }
  }
  args.pageCount = LeadingDigitsCapped(countText);
  return args;
}

std::u16string ArgumentsTextFromArgv(int argc, const char* const* argv) {
  std::u16string text;
  if (argc < 2) return text;
  text += u'"';
  text += FromUtf8(argv[1]);
  text += u'"';
  for (int i = 2; i < argc; ++i) {
    text += u' ';
    text += FromUtf8(argv[i]);
  }
  return text;
}

}  // namespace ostrel
