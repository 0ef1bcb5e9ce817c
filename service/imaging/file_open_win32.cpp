/*
 * Widens the path and mode one code unit at a time into wide strings, which Windows' 16-bit
 * wchar_t holds unchanged, and opens them with _wfopen.
 */
#include "service/imaging/file_open.h"

#include <windows.h>

#include <string>

namespace ostrel::imaging {

std::FILE* OpenFile(const std::u16string& path, const char* mode) {
  std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
  std::wstring wpath(path.begin(), path.end());
  return _wfopen(wpath.c_str(), wmode.c_str());
}

}  // namespace ostrel::imaging
