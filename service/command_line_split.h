// Splitting a parameter text into arguments the way a Windows program's
// CommandLineToArgvW does for everything after the program name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Blanks and tabs outside double quotes separate arguments; double quotes
// group and are removed; 2n backslashes before a quote give n backslashes and
// the quote groups, 2n+1 give n backslashes and a literal quote; backslashes
// elsewhere are literal. Inside quotes, a doubled quote gives a literal quote
// and ends the quoted part. "" on its own is an empty argument.
std::vector<std::u16string> SplitCommandLine(std::u16string_view text);

}  // namespace ostrel
