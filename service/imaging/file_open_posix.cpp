/*
 * Converts the UTF-16 path to UTF-8 and passes it, with the mode, to fopen.
 */
#include "service/imaging/file_open.h"

#include "service/text.h"

namespace ostrel::imaging {

std::FILE* OpenFile(const std::u16string& path, const char* mode) {
  return std::fopen(ToUtf8(path).c_str(), mode);
}

}  // namespace ostrel::imaging
