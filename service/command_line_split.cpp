/*
 * Splits a UTF-16 command line into arguments at spaces and tabs outside quotes. Quotes group text
 * and backslashes escape quotes. For example, a\"b becomes a"b, four backslashes and then a quote
 * become two backslashes and open a quoted run, and "" makes an empty argument.
 */
#include "service/command_line_split.h"

namespace ostrel {

std::vector<std::u16string> SplitCommandLine(std::u16string_view text) {
  std::vector<std::u16string> args;
  std::u16string current;
  // This flag lets an argument made only of quotes, such as "", still count as an argument.
  bool inArgument = false;
  // Quote state: 0 outside quotes, 1 inside. A run of quotes counts upwards
  // and a third quote in a row gives a literal quote.
  int quotes = 0;
  // Backslashes are held back because their meaning depends on whether a quote follows.
  std::size_t backslashes = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if ((c == u' ' || c == u'\t') && quotes == 0) {
      // Held backslashes before whitespace are literal and stay with the argument being closed.
      current.append(backslashes, u'\\');
      backslashes = 0;
      if (inArgument) args.push_back(std::move(current));
      current.clear();
      inArgument = false;
      ++i;
      continue;
    }
    inArgument = true;
    if (c == u'\\') {
      ++backslashes;
      ++i;
      continue;
    }
    if (c == u'"') {
      // 2n backslashes before a quote give n backslashes and a quote that opens or closes. 2n+1
      // give n backslashes and a literal quote.
      current.append(backslashes / 2, u'\\');
      if (backslashes % 2 == 0) {
        ++quotes;
      } else {
        current += u'"';
      }
      backslashes = 0;
      ++i;
      // Within a run of quotes, a count of 3 emits a literal quote and resets to outside. Inside
      // quotes, "" therefore gives one quote and ends the quoted text.
      while (i < text.size() && text[i] == u'"') {
        if (++quotes == 3) {
          current += u'"';
          quotes = 0;
        }
        ++i;
      }
      // A count of 2 means a pair that opened and closed, or a closing quote, so the state returns
      // to outside.
      if (quotes == 2) quotes = 0;
      continue;
    }
    current.append(backslashes, u'\\');
    backslashes = 0;
    current += c;
    ++i;
  }
  // Trailing backslashes are literal.
  current.append(backslashes, u'\\');
  if (inArgument) args.push_back(std::move(current));
  return args;
}

}  // namespace ostrel
