// The image model of the imaging layer.
//
// A picture is never required to be whole in memory: an Image yields its rows
// on demand, any row by its index, and every operation is a new Image that
// pulls rows from the one it wraps. Only what cannot be read by row (the
// fallback readers) is decoded into a MemoryImage first, a row at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ostrel::imaging {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

using Palette = std::vector<Rgb>;

// What every image reports about itself.
//   bitsPerPixel is 1, 4, 8 or 24.
//   palette has 2, 16 or 256 entries for 1, 4 and 8 bits; empty for 24.
//   xDpi, yDpi: resolution in dots per inch.
//   jpegQuality: used by the JPEG writer and by TIFF's JPEG compression.
//   tiffCompression: the value the TIFF writer stores in Compression.
struct ImageFormat {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bitsPerPixel = 0;
  Palette palette;
  std::int32_t xDpi = 0;
  std::int32_t yDpi = 0;
  std::uint8_t jpegQuality = 75;
  std::uint16_t tiffCompression = 1;
};

// Bytes of one packed row: pixels MSB first for 1 and 4 bits, one byte per
// pixel for 8 bits, red, green, blue for 24 bits. No padding.
inline std::size_t RowBytes(std::int32_t width, int bitsPerPixel) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
}

class Image {
 public:
  virtual ~Image() = default;

  const ImageFormat& format() const { return format_; }
  // Resolution, JPEG quality and TIFF compression travel with the image and
  // may be changed by the caller; size, depth and palette belong to the rows.
  void SetResolution(std::int32_t xDpi, std::int32_t yDpi) {
    format_.xDpi = xDpi;
    format_.yDpi = yDpi;
  }
  void SetJpegQuality(std::uint8_t quality) { format_.jpegQuality = quality; }
  void SetTiffCompression(std::uint16_t compression) { format_.tiffCompression = compression; }

  std::size_t rowBytes() const { return RowBytes(format_.width, format_.bitsPerPixel); }

  // Reads row y (0 is the top row) into out, which holds rowBytes() bytes.
  // Returns false when the row cannot be read (a truncated or vanished file);
  // out is then unspecified.
  virtual bool ReadRow(std::int32_t y, std::uint8_t* out) = 0;

 protected:
  explicit Image(ImageFormat format) : format_(std::move(format)) {}
  ImageFormat format_;
};

using ImagePtr = std::unique_ptr<Image>;

// An image whose rows are held in memory. Rows are kept in blocks of about
// 1 MiB, each allocated (as zeros) the first time one of its rows is asked
// for, so that memory grows with the rows a decoder has actually written and
// never with the height a file claims. A row never written reads as zeros.
class MemoryImage final : public Image {
 public:
  explicit MemoryImage(ImageFormat format)
      : Image(std::move(format)),
        rowsPerBlock_(std::max<std::size_t>(1, kBlockBytes / std::max<std::size_t>(1, rowBytes()))),
        blocks_((static_cast<std::size_t>(std::max<std::int32_t>(format_.height, 0)) + rowsPerBlock_ - 1) /
                rowsPerBlock_) {}

  // Row y, for writing. Allocates its block when needed (std::bad_alloc when
  // the memory cannot be had).
  std::uint8_t* Row(std::int32_t y) { return BlockOf(y) + rowBytes() * (static_cast<std::size_t>(y) % rowsPerBlock_); }
  const std::uint8_t* Row(std::int32_t y) const {
    return BlockOf(y) + rowBytes() * (static_cast<std::size_t>(y) % rowsPerBlock_);
  }

  bool ReadRow(std::int32_t y, std::uint8_t* out) override {
    if (y < 0 || y >= format_.height) return false;
    const auto& block = blocks_[static_cast<std::size_t>(y) / rowsPerBlock_];
    if (!block) {
      std::fill(out, out + rowBytes(), std::uint8_t{0});
      return true;
    }
    const std::uint8_t* row = block.get() + rowBytes() * (static_cast<std::size_t>(y) % rowsPerBlock_);
    std::copy(row, row + rowBytes(), out);
    return true;
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  std::uint8_t* BlockOf(std::int32_t y) const {
    const std::size_t b = static_cast<std::size_t>(y) / rowsPerBlock_;
    auto& block = blocks_[b];
    if (!block) {
      const std::size_t first = b * rowsPerBlock_;
      const std::size_t rows = std::min(rowsPerBlock_, static_cast<std::size_t>(format_.height) - first);
      block = std::make_unique<std::uint8_t[]>(rows * rowBytes());  // zeroed
    }
    return block.get();
  }

  std::size_t rowsPerBlock_;
  mutable std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
};

}  // namespace ostrel::imaging
