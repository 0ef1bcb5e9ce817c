// Text helpers shared by every program: UTF-16 <-> UTF-8 conversion and a few
// small things built on UTF-16 text. Text inside the programs is UTF-16
// (std::u16string); conversion happens only at the edges.
//
// Invalid input is never an error and never dropped silently:
// - an unpaired surrogate in UTF-16 becomes U+FFFD in UTF-8;
// - an ill-formed UTF-8 sequence becomes one U+FFFD per maximal subpart
//   (the longest start of a valid sequence, or a single byte), as the
//   Unicode standard recommends and as web browsers decode: "\xE2\x82" at the
//   end is one U+FFFD, "\xC0\xAF" (overlong) is two, surrogates encoded in
//   UTF-8 ("\xED\xA0\x80") are three;
// - a code point that is a surrogate or above U+10FFFF becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// UTF-16LE bytes of a text (no terminator, no byte-order mark).
std::string Utf16LeBytes(std::u16string_view text);
// Text of UTF-16LE bytes; an odd last byte is dropped.
std::u16string FromUtf16LeBytes(std::string_view bytes);

// Decimal text of a signed number, minus sign when negative, no padding.
std::u16string DecimalText(std::int64_t value);

// True when text begins with prefix, compared unit by unit.
inline bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace ostrel
