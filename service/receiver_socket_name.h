// The file name under which a receiver listens on systems where it is a
// socket. A title is outside input and never becomes part of a path: the
// name is derived from a digest of the title's UTF-16LE units, so that every
// title, unpaired surrogates included, has its own name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// SHA-256 of the bytes.
std::array<std::uint8_t, 32> Sha256(std::string_view bytes);

// "r" followed by 32 lower-case hex digits (the first 16 bytes of the
// title's SHA-256): only [0-9a-f], fixed length, the same for the same title.
std::string ReceiverSocketName(std::u16string_view title);

}  // namespace ostrel
