/*
 * Turns a receiver message into one JSON line, and reads the receiver's command line. JsonString
 * walks the UTF-16 text once and copies runs of plain units through ToUtf8 in one piece. It breaks
 * a run only where a unit must be escaped, so surrogate pairs reach ToUtf8 whole.
 */
#include "tools/receiver/receiver_output.h"

#include "text/text.h"

namespace ostrel {

namespace {

void AppendEscape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

std::string JsonString(std::u16string_view text) {
  std::string out = "\"";
  std::size_t run = 0;  // start of the units not yet written
  // Converts the units [run, end) and moves run to end; an empty range adds nothing.
  auto flush = [&](std::size_t end) {
    out += ToUtf8(text.substr(run, end - run));
    run = end;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // A high surrogate followed by a low one stays in the run. A high one at the end of the text,
    // or before anything else, falls through and is escaped.
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;  // a pair: written as UTF-8 with the run
      continue;
    }
    if (unit == u'"' || unit == u'\\' || unit < 0x20 || high || low) {
      flush(i);
      if (unit == u'"') out += "\\\"";
      else if (unit == u'\\') out += "\\\\";
      else AppendEscape(out, unit);
      // The escaped unit is skipped, so the next run starts after it.
      run = i + 1;
    }
  }
  flush(text.size());
  out += '"';
  return out;
}

}  // namespace

std::string ReceiverJsonLine(const ReceiverMessage& message) {
  return "{\"job\": " + std::to_string(message.jobId) + ", \"text\": " + JsonString(message.text) + "}\n";
}

std::optional<ReceiverOptions> ParseReceiverOptions(const std::vector<std::u16string>& arguments) {
  ReceiverOptions options;
  bool haveTitle = false;
  bool optionsEnded = false;
  for (const std::u16string& argument : arguments) {
    if (!optionsEnded && argument == u"--until-end") {
      options.untilEnd = true;
    } else if (!optionsEnded && argument == u"--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == u'-') {
      return std::nullopt;  // an option we do not know
    } else if (haveTitle) {
      return std::nullopt;  // one title only
    } else {
      options.title = argument;
      haveTitle = true;
    }
  }
  // An empty title is refused, also when it comes after "--".
  if (!haveTitle || options.title.empty()) return std::nullopt;
  return options;
}

}  // namespace ostrel
