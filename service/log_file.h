// The log file's one operation on the operating system.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// Opens path append-only (created when missing; shared for reading and
// writing with other processes), writes bytes at the end of the file with a
// single write, and closes it. False when the file cannot be opened or the
// write fails.
bool AppendToFile(const std::u16string& path, std::string_view bytes);

}  // namespace ostrel
