// The fuzzers' input as a file: the readers work on files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrel::fuzz {

// Writes the bytes to this process's input file and returns its path.
const std::string& WriteInputFile(const std::uint8_t* data, std::size_t size);

}  // namespace ostrel::fuzz
