// Whole-file operations on UTF-16 paths.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace ostrel {

// True when something of that name exists.
bool FileExists(const std::u16string& path);

// Deletes the file; false when it is missing or cannot be deleted.
bool RemoveFile(const std::u16string& path);

// Moves the file from over the name to, replacing a file of that name in
// one step: readers see either the old file or the new one.
bool MoveFileOver(const std::u16string& from, const std::u16string& to);

// Creates a new, empty file for binary reading and writing; fails (nullptr)
// when a file of that name exists already.
std::FILE* CreateNewFile(const std::u16string& path);

// Flushes the file's buffer and has the system write it to the disk.
bool FlushToDisk(std::FILE* file);

}  // namespace ostrel
