// Pictures for the writers' tests: small images with known pixels, and an
// image whose rows stop being readable, as a vanished page file does.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "service/imaging/band_pipeline.h"
#include "service/imaging/image.h"

namespace ostrel::testing {

using imaging::Image;
using imaging::ImageFormat;
using imaging::MemoryImage;
using imaging::Palette;
using imaging::Rgb;
using imaging::ThreadBudget;

inline Palette BlackWhitePalette() { return {{0, 0, 0}, {255, 255, 255}}; }
inline Palette WhiteBlackPalette() { return {{255, 255, 255}, {0, 0, 0}}; }

// Entry k = k * 255 / (2^bits - 1): the depth's own grey ramp.
inline Palette GreyRampPalette(int bits) {
  const int top = (1 << bits) - 1;
  Palette p;
  for (int k = 0; k <= top; ++k) {
    const auto v = static_cast<std::uint8_t>(k * 255 / top);
    p.push_back({v, v, v});
  }
  return p;
}

// 2^bits distinct colours that are not greys.
inline Palette ColourPalette(int bits) {
  Palette p;
  for (int k = 0; k < (1 << bits); ++k) {
    p.push_back({static_cast<std::uint8_t>(k * 7 + 3), static_cast<std::uint8_t>(255 - k),
                 static_cast<std::uint8_t>((k * 53) & 0xFF)});
  }
  return p;
}

// An image whose every byte comes from a fixed pseudo-random sequence, so
// that any mix-up of rows, bytes or bits shows.
inline std::unique_ptr<MemoryImage> NoiseImage(std::int32_t width, std::int32_t height, int bits,
                                               Palette palette = {}, std::uint32_t seed = 1) {
  ImageFormat f;
  f.width = width;
  f.height = height;
  f.bitsPerPixel = bits;
  if (bits <= 8 && palette.empty()) palette = GreyRampPalette(bits);
  f.palette = std::move(palette);
  f.xDpi = 300;
  f.yDpi = 600;
  auto image = std::make_unique<MemoryImage>(std::move(f));
  std::uint32_t state = seed * 2654435761u + 1;
  const std::size_t rowBytes = image->rowBytes();
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image->Row(y);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      row[i] = static_cast<std::uint8_t>(state >> 11);
    }
    // Bits past the last pixel are not part of the picture: keep them zero.
    const std::size_t usedBits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bits);
    if (usedBits % 8) row[rowBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - usedBits % 8));
  }
  return image;
}

// Noise of a few values per byte: something for LZW and deflate to find
// (Huffman-coded blocks, whose ends fall on any bit, unlike the stored
// blocks of plain noise), with bytes that still show any row or strip out
// of place.
inline std::unique_ptr<MemoryImage> FewValuesImage(std::int32_t width, std::int32_t height, int bits,
                                                   Palette palette = {}) {
  if (bits <= 8 && palette.empty()) palette = ColourPalette(bits);
  auto image = NoiseImage(width, height, bits, std::move(palette), 7);
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image->Row(y);
    for (std::size_t i = 0; i < image->rowBytes(); ++i) row[i] &= bits == 1 ? 0xF0 : 0x0B;
  }
  return image;
}

// A budget of one thread for a page's first bands and four after: the page
// of a job that takes over the cores of pages finished beside it.
inline ThreadBudget GrowingThreads() {
  auto asked = std::make_shared<int>(0);
  return [asked] { return ++*asked <= 2 ? 1u : 4u; };
}

// The pixel at x of a packed row, as an index (1, 4, 8 bits) or as red,
// green, blue packed in 24 bits.
inline std::uint32_t PixelAt(const std::uint8_t* row, std::int32_t x, int bits) {
  switch (bits) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 8:
      return row[x];
    default: {
      const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
      return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
  }
}

// Wraps an image; reading row failRow (and any later request for it) fails.
class FailingImage final : public Image {
 public:
  FailingImage(std::unique_ptr<MemoryImage> inner, std::int32_t failRow)
      : Image(inner->format()), inner_(std::move(inner)), failRow_(failRow) {}
  bool ReadRow(std::int32_t y, std::uint8_t* out) override {
    if (y == failRow_) return false;
    return inner_->ReadRow(y, out);
  }

 private:
  std::unique_ptr<MemoryImage> inner_;
  std::int32_t failRow_;
};

}  // namespace ostrel::testing
