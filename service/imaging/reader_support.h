// Helpers shared by the image readers: size limits, 64-bit file positions,
// little-endian fields and the standard palettes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "service/imaging/file_open.h"
#include "service/imaging/image.h"
#include "service/imaging/read_failure.h"

namespace ostrel::imaging::detail {

using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// Limits every reader applies before it allocates anything.
//   A row may hold at most 2^29 - 1 bytes (its bit count, padding included,
//   fits in 32 bits, so RowBytes cannot overflow even where size_t has 32
//   bits).
//   An image decoded into memory has at most 2^31 pixels and its rows must
//   fit in the address space.
inline constexpr std::uint64_t kMaxRowBits = 0xFFFFFFFFull - 64;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing runs under a memory limit of its own.
inline constexpr std::uint64_t kMaxMemoryPixels = 1ull << 20;
#else
inline constexpr std::uint64_t kMaxMemoryPixels = 1ull << 31;
#endif

inline bool RowFits(std::int64_t width, int bitsPerPixel) {
  if (width <= 0 || bitsPerPixel <= 0) return false;
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitsPerPixel) <= kMaxRowBits;
}

// A MemoryImage for the format, or nullptr when the size is out of bounds or
// the memory cannot be had.
inline std::unique_ptr<MemoryImage> MakeMemoryImage(const ImageFormat& format) {
  if (format.width <= 0 || format.height <= 0) return nullptr;
  if (!RowFits(format.width, format.bitsPerPixel)) return nullptr;
  const std::uint64_t pixels = static_cast<std::uint64_t>(format.width) * static_cast<std::uint64_t>(format.height);
  if (pixels > kMaxMemoryPixels) return nullptr;
  const std::uint64_t bytes = RowBytes(format.width, format.bitsPerPixel) * static_cast<std::uint64_t>(format.height);
  if (bytes > static_cast<std::uint64_t>(PTRDIFF_MAX) / 2) return nullptr;
  try {
    return std::make_unique<MemoryImage>(format);
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

// File positions beyond 2 GiB, also where long has 32 bits.
inline bool SeekTo(std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// The size of the file in bytes, or -1. Leaves the position at the end.
inline std::int64_t FileSize(std::FILE* file) {
#ifdef _WIN32
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  return static_cast<std::int64_t>(_ftelli64(file));
#else
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  return static_cast<std::int64_t>(ftello(file));
#endif
}

// True when the file begins with the bytes of signature. Leaves the position
// at the start of the file.
inline bool FileBegins(std::FILE* file, const void* signature, std::size_t size) {
  if (!SeekTo(file, 0)) return false;
  unsigned char head[16] = {};
  if (size > sizeof head) return false;
  const bool read = std::fread(head, 1, size, file) == size;
  SeekTo(file, 0);
  return read && std::memcmp(head, signature, size) == 0;
}

inline std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t LeSigned32(const std::uint8_t* p) { return static_cast<std::int32_t>(Le32(p)); }

// Entries k = (v, v, v) evenly spread from black to white.
inline Palette GreyPalette(int entries) {
  Palette palette(static_cast<std::size_t>(entries));
  for (int k = 0; k < entries; ++k) {
    const auto v = static_cast<std::uint8_t>(entries > 1 ? (k * 255) / (entries - 1) : 0);
    palette[static_cast<std::size_t>(k)] = Rgb{v, v, v};
  }
  return palette;
}

// Clears the bits after the last pixel of a packed 1- or 4-bit row, so
// that what a file left there does not travel on.
inline void ClearRowTail(std::uint8_t* row, std::int32_t width, int bitsPerPixel) {
  const std::uint64_t bits = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitsPerPixel);
  const unsigned used = static_cast<unsigned>(bits % 8);
  if (used != 0) row[bits / 8] = static_cast<std::uint8_t>(row[bits / 8] & (0xFF00u >> used));
}

inline Palette BlackWhitePalette() { return Palette{Rgb{0, 0, 0}, Rgb{255, 255, 255}}; }

// Pads or cuts a palette to the 2, 16 or 256 entries of the depth.
inline Palette FitPalette(Palette palette, int bitsPerPixel) {
  palette.resize(static_cast<std::size_t>(1) << bitsPerPixel);
  return palette;
}

}  // namespace ostrel::imaging::detail
