// Opening files by UTF-16 name, the one place where the imaging layer meets
// the operating system's file names.
#pragma once

#include <cstdio>
#include <string>

namespace ostrel::imaging {

// fopen with a UTF-16 path (UTF-8 on Linux, the wide API on Windows).
// Returns nullptr when the file cannot be opened.
std::FILE* OpenFile(const std::u16string& path, const char* mode);

// Closes a file opened by OpenFile; a FileCloser for unique_ptr.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace ostrel::imaging
