/*
 * Converts text between UTF-16 and UTF-8 through code points. ToUtf8 joins surrogate pairs and
 * hands each code point to AppendUtf8, which replaces surrogates and values above U+10FFFF.
 * FromUtf8 checks each sequence byte by byte against the lead byte's ranges and hands the result
 * to AppendUtf16. It also turns UTF-16 into little-endian bytes and back, and writes signed
 * numbers in decimal.
 */
#include "text/text.h"

namespace ostrel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendUtf16(std::u16string& out, char32_t c) {
  // No checks here: FromUtf8's byte ranges pass only valid code points or the replacement.
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // U+1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (IsSurrogate(c) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC.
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

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate joins only a low one right after it: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);  // an unpaired surrogate becomes U+FFFD there
  }
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out += static_cast<char16_t>(b0);
      ++i;
      continue;
    }
    // The lead byte decides the length and the range of the second byte
    // (Unicode table 3-7); later bytes are plain continuation bytes.
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t c = 0;
    // C0 and C1 would only start overlong two-byte forms; they, F5 to FF and stray continuation
    // bytes take the else branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2, c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3, c = b0 & 0x0F;
      if (b0 == 0xE0) low = 0xA0;   // no overlong forms
      if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4, c = b0 & 0x07;
      if (b0 == 0xF0) low = 0x90;   // no overlong forms
      if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      out += static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    bool complete = true;
    for (int k = 1; k < length; ++k) {
      // Input ended inside the sequence.
      if (i + taken >= text.size()) {
        complete = false;
        break;
      }
      const auto b = static_cast<unsigned char>(text[i + taken]);
      // Only the first continuation byte has the narrowed range; the rest need only 80 to BF.
      const bool fits = k == 1 ? (b >= low && b <= high) : IsContinuation(b);
      if (!fits) {
        complete = false;
        break;
      }
      c = (c << 6) | (b & 0x3F);
      ++taken;
    }
    // An incomplete sequence is one U+FFFD for the bytes it took; the byte
    // that broke it starts the next sequence.
    AppendUtf16(out, complete ? c : kReplacement);
    i += taken;
  }
  return out;
}

std::string Utf16LeBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::u16string FromUtf16LeBytes(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // i + 1 < size drops an odd last byte.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return text;
}

std::u16string DecimalText(std::int64_t value) {
  std::u16string digits;
  const bool negative = value < 0;
  // Negating in unsigned avoids overflow at INT64_MIN, whose magnitude 9223372036854775808 does
  // not fit in int64_t.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // do-while, so zero still gives "0".
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits.insert(digits.begin(), u'-');
  return digits;
}

}  // namespace ostrel
