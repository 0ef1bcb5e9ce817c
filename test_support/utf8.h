// UTF-16 text of the tests to UTF-8 and back (test support has no service
// library to lean on).
#pragma once

#include <string>

namespace ostrel::testing {

// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
// Invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace ostrel::testing
