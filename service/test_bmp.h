// Page bitmaps for the service's tests: small BMP files of every depth.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/imaging/image.h"

namespace ostrel::testing {

// Describes one test bitmap; the defaults give a 4 by 3 picture at 24 bits.
struct TestBmp {
  std::int32_t width = 4;
  std::int32_t height = 3;
  int bitsPerPixel = 24;            // 1, 4, 8, 16 (5-5-5), 24 or 32
  imaging::Palette palette;         // for 1, 4 and 8 bits; grey when empty
  std::int32_t xPpm = 3780;         // pixels per metre (96 dpi)
  std::int32_t yPpm = 3780;
  // The colour of pixel (x, y), y = 0 the top row of the picture; for
  // indexed depths the palette index is taken from red.
  std::function<imaging::Rgb(std::int32_t x, std::int32_t y)> pixel = [](std::int32_t x, std::int32_t y) {
    // With the default 4 by 3 size the channels peak at 180, 160 and 200; on bigger pictures the
    // casts wrap values modulo 256.
    return imaging::Rgb{static_cast<std::uint8_t>(x * 60), static_cast<std::uint8_t>(y * 80),
                        static_cast<std::uint8_t>(200 - x * 10)};
  };
};

// Appends the low bytes of value, least significant first: 0x1234 with 2 bytes gives 34 12.
inline void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A bottom-up BMP with the 14-byte file header and the 40-byte info header.
inline std::string MakeBmp(const TestBmp& bmp) {
  const int bpp = bmp.bitsPerPixel;
  const bool indexed = bpp <= 8;
  imaging::Palette palette = bmp.palette;
  // A grey ramp of 2^bpp entries: at 4 bits entry k is k*255/15, so 0, 17, ..., 255; at 1 bit, 0
  // and 255.
  if (indexed && palette.empty()) {
    const int entries = 1 << bpp;
    for (int k = 0; k < entries; ++k) {
      const auto v = static_cast<std::uint8_t>(k * 255 / (entries - 1));
      palette.push_back({v, v, v});
    }
  }
  // Rows are padded to whole 4-byte groups: width 4 at 24 bits gives (96+31)/32*4 = 12 bytes, and
  // width 5 gives 16.
  const std::uint32_t stride = ((static_cast<std::uint32_t>(bmp.width) * bpp + 31) / 32) * 4;
  const std::uint32_t tableBytes = static_cast<std::uint32_t>(palette.size()) * 4;
  const std::uint32_t offset = 14 + 40 + tableBytes;
  std::string out = "BM";
  // The file size is the headers, the colour table and the padded rows.
  PutLe(out, offset + stride * bmp.height, 4);
  // The two 16-bit reserved fields, written together as zero.
  PutLe(out, 0, 4);
  PutLe(out, offset, 4);
  PutLe(out, 40, 4);
  PutLe(out, static_cast<std::uint32_t>(bmp.width), 4);
  PutLe(out, static_cast<std::uint32_t>(bmp.height), 4);
  PutLe(out, 1, 2);
  PutLe(out, static_cast<std::uint32_t>(bpp), 2);
  PutLe(out, 0, 4);  // BI_RGB
  PutLe(out, stride * bmp.height, 4);
  PutLe(out, static_cast<std::uint32_t>(bmp.xPpm), 4);
  PutLe(out, static_cast<std::uint32_t>(bmp.yPpm), 4);
  // The count of colours used is the table size for indexed depths and 0 otherwise; the count of
  // important colours follows as 0.
  PutLe(out, indexed ? static_cast<std::uint32_t>(palette.size()) : 0, 4);
  PutLe(out, 0, 4);
  // Table entries are stored as blue, green, red and a zero byte.
  for (const imaging::Rgb& c : palette) {
    out += static_cast<char>(c.blue);
    out += static_cast<char>(c.green);
    out += static_cast<char>(c.red);
    out += '\0';
  }
  // A positive height means bottom-up rows, so the bottom row of the picture is written first.
  for (std::int32_t row = bmp.height - 1; row >= 0; --row) {
    std::string line(stride, '\0');
    for (std::int32_t x = 0; x < bmp.width; ++x) {
      const imaging::Rgb c = bmp.pixel(x, row);
      switch (bpp) {
        // The leftmost pixel takes the high bit: x = 9 sets bit 6 of byte 1.
        case 1: line[x / 8] = static_cast<char>(line[x / 8] | ((c.red & 1) << (7 - x % 8))); break;
        // Even x fills the high nibble and odd x the low one.
        case 4: line[x / 2] = static_cast<char>(line[x / 2] | ((c.red & 15) << (x % 2 ? 0 : 4))); break;
        case 8: line[x] = static_cast<char>(c.red); break;
        case 16: {
          // Five bits per channel with the top bit clear: red 255, green 0, blue 8 gives
          // (31<<10)|1 = 0x7C01, stored as 01 7C.
          const std::uint32_t v = ((c.red >> 3) << 10) | ((c.green >> 3) << 5) | (c.blue >> 3);
          line[2 * x] = static_cast<char>(v & 0xFF);
          line[2 * x + 1] = static_cast<char>(v >> 8);
          break;
        }
        // Covers 24 and 32 bits; at 32 the fourth byte of each pixel stays zero from the row's
        // initial fill.
        default: {
          const int bytes = bpp / 8;
          line[bytes * x] = static_cast<char>(c.blue);
          line[bytes * x + 1] = static_cast<char>(c.green);
          line[bytes * x + 2] = static_cast<char>(c.red);
          break;
        }
      }
    }
    out += line;
  }
  return out;
}

}  // namespace ostrel::testing
