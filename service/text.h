// UTF-16 text helpers. Text in the service is UTF-16 (std::u16string);
// conversion happens only at the edges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view text);

// Decimal text of a signed number, minus sign when negative, no padding.
std::u16string DecimalText(std::int64_t value);

// True when text begins with prefix, compared unit by unit.
inline bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// UTF-16LE bytes of a text (no terminator, no byte-order mark).
std::string Utf16LeBytes(std::u16string_view text);

}  // namespace ostrel
