/*
 * Converts text between UTF-16 and UTF-8 one code point at a time: each public function decodes
 * its input into a char32_t and hands it to the matching Append helper to encode. Malformed units
 * become U+FFFD instead of stopping the conversion.
 */
#include "kestrune/utf.h"

namespace ostrel::kestrune {

namespace {

// Callers pass only values up to 0x10FFFF, so four bytes at most; e.g. U+00E9 takes the second
// branch and becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Example: U+1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate is joined only with a low one right after it; a lone surrogate of either
    // kind falls to U+FFFD below.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t c = b;
    char32_t min = 0;
    if (b < 0x80) {
      extra = 0;
    } else if (b >= 0xC2 && b < 0xE0) {
      extra = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b < 0xF0) {
      extra = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b < 0xF5) {
      extra = 3, c = b & 0x07, min = 0x10000;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // Checks that every continuation byte is inside the string before any is read.
    bool ok = i + extra < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (t & 0x3F);
    }
    // c < min rejects overlong forms, e.g. E0 80 80 decodes to 0, below 0x800.
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      out += u'\uFFFD';
      // Only the lead byte is dropped, so the bytes after it are read again as new sequences.
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += 1 + extra;
  }
  return out;
}

}  // namespace ostrel::kestrune
