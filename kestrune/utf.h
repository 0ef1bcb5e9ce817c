// UTF-8 <-> UTF-16 for the Linux side of the installer (file names and
// standard error are UTF-8 there).
#pragma once

#include <string>

namespace ostrel::kestrune {

std::string Utf16ToUtf8(const std::u16string& text);
// Malformed input bytes become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace ostrel::kestrune
