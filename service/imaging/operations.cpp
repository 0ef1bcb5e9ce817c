/*
 * Builds lazy images that convert another image row by row: flipped, reduced to black and white,
 * mapped to a 256-entry palette, or raised to 24 bits. Each wrapper owns its source and does no
 * work until ReadRow. RowFilter buffers one source row per call, and DerivedFormat copies the
 * source's format with only depth and palette changed. The four entry functions pass null through.
 * ReduceToPalette and RaiseTo24 return their input unchanged when no conversion applies.
 */
#include "service/imaging/operations.h"

#include <array>
#include <utility>
#include <vector>

#include "service/imaging/nearest_colour.h"

namespace ostrel::imaging {

namespace {

// The colour of pixel x of a packed row of the given depth.
inline Rgb PixelColour(const std::uint8_t* row, std::size_t x, int bits, const Palette& palette) {
  // Indexed rows are packed with the high bit or nibble first. For example, 1-bit pixel 10 is bit
  // 5 of byte 1. The palette must hold every index the row can contain.
  switch (bits) {
    case 1:
      return palette[(row[x / 8] >> (7 - x % 8)) & 1];
    case 4:
      return palette[(row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F];
    case 8:
      return palette[row[x]];
    default:
      return Rgb{row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
  }
}

// Index of pixel x of a packed indexed row.
inline unsigned PixelIndex(const std::uint8_t* row, std::size_t x, int bits) {
  switch (bits) {
    case 1:
      return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4:
      return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
    default:
      return row[x];
  }
}

// An image whose rows are made from the rows of the image it wraps.
class RowFilter : public Image {
 protected:
  RowFilter(ImagePtr source, ImageFormat format) : Image(std::move(format)), source_(std::move(source)) {
    // The buffer is sized once from the source's row length and reused for every row.
    sourceRow_.resize(source_->rowBytes());
  }

  // Reads row y of the source into sourceRow_.
  bool ReadSourceRow(std::int32_t y) { return source_->ReadRow(y, sourceRow_.data()); }

  const ImageFormat& sourceFormat() const { return source_->format(); }

  ImagePtr source_;
  std::vector<std::uint8_t> sourceRow_;
};

// The format of a new image over source: same size and travelling values.
ImageFormat DerivedFormat(const ImageFormat& source, int bitsPerPixel, Palette palette) {
  ImageFormat format = source;
  format.bitsPerPixel = bitsPerPixel;
  format.palette = std::move(palette);
  return format;
}

class FlippedImage final : public Image {
 public:
  explicit FlippedImage(ImagePtr source) : Image(source->format()), source_(std::move(source)) {}
  bool ReadRow(std::int32_t y, std::uint8_t* out) override {
    if (y < 0 || y >= format_.height) return false;
    // Row y reads source row height - 1 - y, so with height 30, row 0 comes from row 29.
    return source_->ReadRow(format_.height - 1 - y, out);
  }

 private:
  ImagePtr source_;
};

class BlackWhiteImage final : public RowFilter {
 public:
  explicit BlackWhiteImage(ImagePtr source)
      : RowFilter(std::move(source), ImageFormat{}) {
    // format_ is set in the body because sourceFormat() needs source_, which exists only once
    // RowFilter is built. This is why the base gets an empty format first.
    format_ = DerivedFormat(sourceFormat(), 1, Palette{Rgb{0, 0, 0}, Rgb{255, 255, 255}});
    const ImageFormat& in = sourceFormat();
    if (in.bitsPerPixel <= 8) {
      // Indices past the source palette stay false and so map to black.
      for (std::size_t k = 0; k < in.palette.size() && k < whiteIndex_.size(); ++k) {
        whiteIndex_[k] = IsWhite(in.palette[k]);
      }
    }
  }

  bool ReadRow(std::int32_t y, std::uint8_t* out) override {
    if (y < 0 || y >= format_.height || !ReadSourceRow(y)) return false;
    const int bits = sourceFormat().bitsPerPixel;
    const std::size_t width = static_cast<std::size_t>(format_.width);
    const std::uint8_t* in = sourceRow_.data();
    if (bits == 1) {
      // Each source bit maps to black or white as a whole row at once: the
      // row is copied, inverted, or filled.
      const std::size_t bytes = rowBytes();
      // With white at 0 and black at 1, each byte is inverted. With both white it becomes 0xFF,
      // and with neither it becomes 0.
      const bool zeroWhite = whiteIndex_[0];
      const bool oneWhite = whiteIndex_[1];
      for (std::size_t i = 0; i < bytes; ++i) {
        const std::uint8_t b = in[i];
        out[i] = static_cast<std::uint8_t>((oneWhite ? b : 0) | (zeroWhite ? ~b : 0));
      }
      const unsigned tail = static_cast<unsigned>(width % 8);
      // Bits past the width are cleared. Width 10 leaves a tail of 2, so the last byte is masked
      // with 0xC0.
      if (tail != 0) out[bytes - 1] = static_cast<std::uint8_t>(out[bytes - 1] & (0xFF << (8 - tail)));
      return true;
    }
    // The row starts all black, and only white pixels set their bit, high bit first.
    std::fill(out, out + rowBytes(), std::uint8_t{0});
    for (std::size_t x = 0; x < width; ++x) {
      const bool white = bits == 24 ? IsWhite(Rgb{in[x * 3], in[x * 3 + 1], in[x * 3 + 2]})
                                    : whiteIndex_[PixelIndex(in, x, bits)];
      if (white) out[x / 8] = static_cast<std::uint8_t>(out[x / 8] | (0x80 >> (x % 8)));
    }
    return true;
  }

 private:
  // White only when strictly nearer to white than to black.
  static bool IsWhite(Rgb c) {
    const int r = c.red, g = c.green, b = c.blue;
    const int toBlack = r * r + g * g + b * b;
    // Grey 128 is 48387 from white and 49152 from black, so it is white. Grey 127 is the reverse,
    // and any tie counts as black.
    const int toWhite = (255 - r) * (255 - r) + (255 - g) * (255 - g) + (255 - b) * (255 - b);
    return toWhite < toBlack;
  }

  std::array<bool, 256> whiteIndex_{};
};

class PaletteImage final : public RowFilter {
 public:
  PaletteImage(ImagePtr source, Palette palette)
      : RowFilter(std::move(source), ImageFormat{}), nearest_(Padded(palette)) {
    format_ = DerivedFormat(sourceFormat(), 8, Padded(palette));
    const ImageFormat& in = sourceFormat();
    if (in.bitsPerPixel == 8) {
      // An 8-bit source is mapped once through all 256 indices. Rows are then translated by table,
      // and indices beyond the source palette map as black.
      for (std::size_t k = 0; k < 256; ++k) {
        indexMap_[k] = nearest_.Search(k < in.palette.size() ? in.palette[k] : Rgb{});
      }
    }
  }

  bool ReadRow(std::int32_t y, std::uint8_t* out) override {
    if (y < 0 || y >= format_.height || !ReadSourceRow(y)) return false;
    const std::size_t width = static_cast<std::size_t>(format_.width);
    const std::uint8_t* in = sourceRow_.data();
    if (sourceFormat().bitsPerPixel == 8) {
      for (std::size_t x = 0; x < width; ++x) out[x] = indexMap_[in[x]];
      return true;
    }
    // 24 bits: runs of one colour are common on printed pages.
    Rgb last{};
    std::uint8_t lastIndex = 0;
    bool haveLast = false;
    for (std::size_t x = 0; x < width; ++x, in += 3) {
      const Rgb colour{in[0], in[1], in[2]};
      // Find is called only when the colour changes, so a run of one colour costs one lookup.
      if (!haveLast || !(colour == last)) {
        last = colour;
        lastIndex = nearest_.Find(colour);
        haveLast = true;
      }
      out[x] = lastIndex;
    }
    return true;
  }

 private:
  static Palette Padded(const Palette& palette) {
    // Entries past 256 are dropped and missing ones are padded with black, so the output palette
    // always has 256 entries.
    Palette padded(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(palette.size(), 256)));
    padded.resize(256, Rgb{});
    return padded;
  }

  NearestColour nearest_;
  std::array<std::uint8_t, 256> indexMap_{};
};

class TrueColourImage final : public RowFilter {
 public:
  explicit TrueColourImage(ImagePtr source) : RowFilter(std::move(source), ImageFormat{}) {
    format_ = DerivedFormat(sourceFormat(), 24, Palette{});
    palette_ = sourceFormat().palette;
    // Padding to 256 keeps every index that PixelColour can read within the palette.
    palette_.resize(256, Rgb{});
  }

  bool ReadRow(std::int32_t y, std::uint8_t* out) override {
    if (y < 0 || y >= format_.height || !ReadSourceRow(y)) return false;
    const int bits = sourceFormat().bitsPerPixel;
    const std::size_t width = static_cast<std::size_t>(format_.width);
    for (std::size_t x = 0; x < width; ++x, out += 3) {
      const Rgb c = PixelColour(sourceRow_.data(), x, bits, palette_);
      out[0] = c.red;
      out[1] = c.green;
      out[2] = c.blue;
    }
    return true;
  }

 private:
  Palette palette_;
};

}  // namespace

ImagePtr FlipVertical(ImagePtr image) {
  if (!image) return nullptr;
  return std::make_unique<FlippedImage>(std::move(image));
}

ImagePtr ReduceToBlackWhite(ImagePtr image) {
  if (!image) return nullptr;
  return std::make_unique<BlackWhiteImage>(std::move(image));
}

ImagePtr ReduceToPalette(ImagePtr image, const Palette& palette) {
  // 1- and 4-bit images are returned as they are, not converted.
  if (!image || image->format().bitsPerPixel < 8) return image;
  return std::make_unique<PaletteImage>(std::move(image), palette);
}

ImagePtr RaiseTo24(ImagePtr image) {
  // Images already at 24 bits or more are returned unchanged.
  if (!image || image->format().bitsPerPixel >= 24) return image;
  return std::make_unique<TrueColourImage>(std::move(image));
}

}  // namespace ostrel::imaging
