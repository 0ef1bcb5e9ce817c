#include "service/imaging/bmp_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "service/imaging/reader_support.h"

namespace ostrel::imaging {

namespace {

using detail::Le16;
using detail::Le32;
using detail::LeSigned32;
using detail::OwnedFile;

constexpr std::uint32_t kCompressionNone = 0;
constexpr std::uint32_t kCompressionRle8 = 1;
constexpr std::uint32_t kCompressionRle4 = 2;
constexpr std::uint32_t kCompressionBitFields = 3;

// Run-length data can leave the rest of a row, or of the picture, to index 0
// in two bytes, so a small file may rightly claim a huge picture. Its rows
// are streamed, but every step of a conversion holds a few whole rows: their
// width is bounded here (an A0 page at 2400 dpi is under 80,000 pixels
// wide), and the picture has at most 2^31 pixels, as one decoded in memory.
constexpr std::int32_t kMaxRleWidth = std::int32_t{1} << 22;

// What the headers say, checked against the file.
struct BmpLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;  // rows, always positive
  bool topDown = false;
  int bitCount = 0;
  std::uint32_t compression = kCompressionNone;
  std::array<std::uint32_t, 3> masks{};  // red, green, blue (16 bits only)
  Palette palette;                       // 2, 16 or 256 entries for 1, 4, 8 bits
  std::int32_t xPixelsPerMetre = 0;
  std::int32_t yPixelsPerMetre = 0;
  std::uint64_t pixelOffset = 0;
};

bool ReadAt(std::FILE* file, std::int64_t fileSize, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  const auto size = static_cast<std::uint64_t>(fileSize);
  if (offset > size || count > size - offset) return false;
  if (!detail::SeekTo(file, offset)) return false;
  return std::fread(out, 1, count, file) == count;
}

bool IsKnownInfoHeaderSize(std::uint32_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Reads and checks the headers. NotThisFormat when the file begins neither
// with "BM" nor with an information header of a known size.
ReadFailure ReadLayout(std::FILE* file, BmpLayout& layout) {
  constexpr ReadFailure kDamaged = ReadFailure::Damaged;
  const std::int64_t fileSize = detail::FileSize(file);
  if (fileSize < 0) return ReadFailure::NotThisFormat;

  std::uint64_t base = 0;
  bool hasFileHeader = false;
  std::uint32_t pixelOffsetField = 0;
  std::uint8_t fileHeader[14];
  if (ReadAt(file, fileSize, 0, fileHeader, 2) && fileHeader[0] == 'B' && fileHeader[1] == 'M') {
    if (!ReadAt(file, fileSize, 0, fileHeader, sizeof fileHeader)) return kDamaged;
    hasFileHeader = true;
    pixelOffsetField = Le32(fileHeader + 10);
    base = sizeof fileHeader;
  }

  std::uint8_t info[52] = {};
  if (!ReadAt(file, fileSize, base, info, 4)) return hasFileHeader ? kDamaged : ReadFailure::NotThisFormat;
  const std::uint32_t infoSize = Le32(info);
  if (!IsKnownInfoHeaderSize(infoSize)) return hasFileHeader ? kDamaged : ReadFailure::NotThisFormat;
  std::uint64_t tableStart = base + infoSize;
  std::uint32_t colourCount = 0;
  std::size_t entrySize = 4;

  if (infoSize == 12) {
    if (!ReadAt(file, fileSize, base, info, 12)) return kDamaged;
    layout.width = Le16(info + 4);
    layout.height = Le16(info + 6);
    layout.bitCount = Le16(info + 10);
    layout.compression = kCompressionNone;
    entrySize = 3;
  } else {
    const std::size_t wanted = infoSize >= 52 ? 52 : 40;
    if (!ReadAt(file, fileSize, base, info, wanted)) return kDamaged;
    layout.width = LeSigned32(info + 4);
    const std::int32_t height = LeSigned32(info + 8);
    if (height == INT32_MIN) return kDamaged;
    layout.topDown = height < 0;
    layout.height = height < 0 ? -height : height;
    layout.bitCount = Le16(info + 14);
    layout.compression = Le32(info + 16);
    layout.xPixelsPerMetre = LeSigned32(info + 24);
    layout.yPixelsPerMetre = LeSigned32(info + 28);
    colourCount = Le32(info + 32);
    if (layout.compression == kCompressionBitFields) {
      if (infoSize >= 52) {
        layout.masks = {Le32(info + 40), Le32(info + 44), Le32(info + 48)};
      } else {
        std::uint8_t masks[12];
        if (!ReadAt(file, fileSize, tableStart, masks, sizeof masks)) return kDamaged;
        layout.masks = {Le32(masks), Le32(masks + 4), Le32(masks + 8)};
        tableStart += sizeof masks;
      }
    }
  }

  if (layout.width <= 0 || layout.height <= 0) return kDamaged;
  const int bits = layout.bitCount;
  switch (layout.compression) {
    case kCompressionNone:
      if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return kDamaged;
      if (bits == 16) layout.masks = {0x7C00, 0x03E0, 0x001F};
      break;
    case kCompressionRle8:
      if (bits != 8) return kDamaged;
      break;
    case kCompressionRle4:
      if (bits != 4) return kDamaged;
      break;
    case kCompressionBitFields:
      if (bits != 16 && bits != 32) return kDamaged;
      break;
    default:
      return kDamaged;
  }

  // The colour table: as many entries as the header names (all of the
  // depth's when it names none); only the depth's entries are used.
  std::uint64_t tableEntries = 0;
  if (bits <= 8) {
    tableEntries = (infoSize == 12 || colourCount == 0) ? (1u << bits) : colourCount;
  } else if (infoSize != 12) {
    tableEntries = colourCount;
  }
  const std::uint64_t tableBytes = tableEntries * entrySize;
  if (bits <= 8) {
    const std::uint64_t used = std::min<std::uint64_t>(tableEntries, 1u << bits);
    if (tableStart > static_cast<std::uint64_t>(fileSize) ||
        used * entrySize > static_cast<std::uint64_t>(fileSize) - tableStart)
      return ReadFailure::EndsEarly;
    std::vector<std::uint8_t> table(static_cast<std::size_t>(used * entrySize));
    if (!table.empty() && !ReadAt(file, fileSize, tableStart, table.data(), table.size())) return kDamaged;
    layout.palette.assign(std::size_t{1} << bits, Rgb{});
    for (std::size_t k = 0; k < used; ++k) {
      const std::uint8_t* entry = table.data() + k * entrySize;
      layout.palette[k] = Rgb{entry[2], entry[1], entry[0]};
    }
  }

  layout.pixelOffset = (hasFileHeader && pixelOffsetField != 0) ? pixelOffsetField : tableStart + tableBytes;
  if (layout.pixelOffset > static_cast<std::uint64_t>(fileSize)) return ReadFailure::EndsEarly;

  if (layout.compression == kCompressionNone || layout.compression == kCompressionBitFields) {
    // The rows must all be in the file (the last one may lack its padding).
    const int outBits = bits > 8 ? 24 : bits;
    if (!detail::RowFits(layout.width, bits) || !detail::RowFits(layout.width, outBits)) {
      return ReadFailure::LargerThanService;
    }
    const std::uint64_t rowBits = static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(bits);
    const std::uint64_t stride = (rowBits + 31) / 32 * 4;
    const std::uint64_t needed = stride * static_cast<std::uint64_t>(layout.height - 1) + (rowBits + 7) / 8;
    if (needed > static_cast<std::uint64_t>(fileSize) - layout.pixelOffset) return ReadFailure::EndsEarly;
  } else if (!detail::RowFits(layout.width, bits) || layout.width > kMaxRleWidth ||
             static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height) >
                 detail::kMaxMemoryPixels) {
    return ReadFailure::LargerThanService;
  }
  return ReadFailure::None;
}

// One channel of a bit-field pixel scaled to 0..255.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;

  explicit Channel(std::uint32_t m) : mask(m) {
    if (mask == 0) return;
    while (((mask >> shift) & 1u) == 0) ++shift;
    max = mask >> shift;
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (max == 0) return 0;
    const std::uint64_t value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
  }
};

// Rows read from the file on demand.
class BmpRowImage final : public Image {
 public:
  BmpRowImage(ImageFormat format, OwnedFile file, const BmpLayout& layout)
      : Image(std::move(format)),
        file_(std::move(file)),
        pixelOffset_(layout.pixelOffset),
        topDown_(layout.topDown),
        fileBits_(layout.bitCount),
        red_(layout.masks[0]),
        green_(layout.masks[1]),
        blue_(layout.masks[2]) {
    const std::uint64_t rowBits = static_cast<std::uint64_t>(format_.width) * static_cast<std::uint64_t>(fileBits_);
    stride_ = (rowBits + 31) / 32 * 4;
    fileRowBytes_ = static_cast<std::size_t>((rowBits + 7) / 8);
    buffer_.resize(static_cast<std::size_t>(stride_));
  }

  bool ReadRow(std::int32_t y, std::uint8_t* out) override {
    if (y < 0 || y >= format_.height) return false;
    const std::int32_t fileRow = topDown_ ? y : format_.height - 1 - y;
    const std::uint64_t offset = pixelOffset_ + static_cast<std::uint64_t>(fileRow) * stride_;
    if (offset != position_ && !detail::SeekTo(file_.get(), offset)) {
      position_ = kUnknown;
      return false;
    }
    // Whole rows with their padding, so that reading in file order needs no
    // seek; the last row of the file may lack its padding.
    const std::size_t count = fileRow == format_.height - 1 ? fileRowBytes_ : static_cast<std::size_t>(stride_);
    if (std::fread(buffer_.data(), 1, count, file_.get()) != count) {
      position_ = kUnknown;
      return false;
    }
    position_ = offset + count;
    Convert(out);
    return true;
  }

 private:
  static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};

  void Convert(std::uint8_t* out) const {
    const std::uint8_t* in = buffer_.data();
    const std::size_t width = static_cast<std::size_t>(format_.width);
    switch (fileBits_) {
      case 16:
        for (std::size_t x = 0; x < width; ++x, in += 2, out += 3) {
          const std::uint32_t pixel = Le16(in);
          out[0] = red_(pixel);
          out[1] = green_(pixel);
          out[2] = blue_(pixel);
        }
        break;
      case 24:
        for (std::size_t x = 0; x < width; ++x, in += 3, out += 3) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
        }
        break;
      case 32:
        for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
        }
        break;
      default:
        std::memcpy(out, in, fileRowBytes_);
        detail::ClearRowTail(out, format_.width, fileBits_);
        break;
    }
  }

  OwnedFile file_;
  std::uint64_t pixelOffset_;
  bool topDown_;
  int fileBits_;
  Channel red_;
  Channel green_;
  Channel blue_;
  std::uint64_t stride_ = 0;
  std::size_t fileRowBytes_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t position_ = kUnknown;
};

// Bytes of the run-length data, read through a buffer of their own.
class ByteSource {
 public:
  explicit ByteSource(std::FILE* file) : file_(file) {}

  bool Start(std::uint64_t offset) {
    next_ = end_ = 0;
    position_ = offset;
    return detail::SeekTo(file_, offset);
  }
  bool Next(std::uint8_t& byte) {
    if (next_ == end_) {
      next_ = 0;
      end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
      if (end_ == 0) return false;
    }
    byte = buffer_[next_++];
    ++position_;
    return true;
  }
  // The file offset of the next byte.
  std::uint64_t position() const { return position_; }

 private:
  std::FILE* file_;
  std::array<std::uint8_t, 64 * 1024> buffer_{};
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::uint64_t position_ = 0;
};

// Where RLE8 or RLE4 decoding stands: the offset of the next code, the row
// (in file order) that pixels go to and the column within it. Once the
// end-of-bitmap code is read, every later pixel is index 0.
struct RlePosition {
  std::uint64_t offset = 0;
  std::int64_t row = 0;
  std::int64_t x = 0;
  bool ended = false;
};

// Decodes run-length data code by code. Runs that pass the end of a row,
// moves that leave the picture and data that ends before the last row is
// reached are errors. Pixels the data skips keep index 0.
class RleDecoder {
 public:
  enum class Step { Row, Ended, Broken, CutShort };

  RleDecoder(std::FILE* file, const BmpLayout& layout)
      : source_(file), fourBits_(layout.compression == kCompressionRle4), width_(layout.width),
        height_(layout.height) {}

  bool Seek(const RlePosition& at) {
    at_ = at;
    return at.ended || source_.Start(at.offset);
  }
  const RlePosition& at() const { return at_; }

  // Reads codes until the current row is left (end of line, a move down, the
  // end of the bitmap or of the data). Pixels of the current row go to row
  // (packed at the picture's depth) unless it is nullptr.
  Step FinishRow(std::uint8_t* row) {
    if (at_.ended) return Step::Ended;
    for (;;) {
      std::uint8_t first = 0;
      std::uint8_t second = 0;
      if (!source_.Next(first)) return End(at_.row >= height_ ? Step::Ended : Step::CutShort);
      if (!source_.Next(second)) return End(Step::CutShort);
      if (first > 0) {
        // Encoded run: first pixels of the value (RLE4: the two nibbles by turns).
        if (at_.row >= height_ || at_.x + first > width_) return End(Step::Broken);
        if (!fourBits_) {
          if (row) std::memset(row + at_.x, second, first);
          at_.x += first;
          continue;
        }
        for (int k = 0; k < first; ++k) Put(row, static_cast<std::uint8_t>(k % 2 == 0 ? second >> 4 : second & 0x0F));
        continue;
      }
      switch (second) {
        case 0:  // end of line
          at_.x = 0;
          ++at_.row;
          return Left();
        case 1:  // end of bitmap
          return End(Step::Ended);
        case 2: {  // delta: right and down
          std::uint8_t dx = 0;
          std::uint8_t dy = 0;
          if (!source_.Next(dx) || !source_.Next(dy)) return End(Step::CutShort);
          at_.x += dx;
          at_.row += dy;
          if (at_.x > width_ || at_.row > height_) return End(Step::Broken);
          if (dy > 0) return Left();
          break;
        }
        default: {  // absolute run of `second` pixels, padded to a 16-bit word
          const int count = second;
          if (at_.row >= height_ || at_.x + count > width_) return End(Step::Broken);
          const int bytes = fourBits_ ? (count + 1) / 2 : count;
          std::uint8_t byte = 0;
          for (int k = 0; k < count; ++k) {
            if (!fourBits_) {
              if (!source_.Next(byte)) return End(Step::CutShort);
              Put(row, byte);
            } else {
              if (k % 2 == 0 && !source_.Next(byte)) return End(Step::CutShort);
              Put(row, static_cast<std::uint8_t>(k % 2 == 0 ? byte >> 4 : byte & 0x0F));
            }
          }
          if (bytes % 2 != 0) source_.Next(byte);
          break;
        }
      }
    }
  }

 private:
  Step Left() {
    at_.offset = source_.position();
    return Step::Row;
  }
  Step End(Step step) {
    at_.ended = true;
    return step;
  }

  void Put(std::uint8_t* row, std::uint8_t index) {
    if (row) {
      const auto x = static_cast<std::size_t>(at_.x);
      if (fourBits_) {
        std::uint8_t& byte = row[x / 2];
        byte = x % 2 == 0 ? static_cast<std::uint8_t>((byte & 0x0F) | (index << 4))
                          : static_cast<std::uint8_t>((byte & 0xF0) | (index & 0x0F));
      } else {
        row[x] = index;
      }
    }
    ++at_.x;
  }

  ByteSource source_;
  bool fourBits_;
  std::int64_t width_;
  std::int64_t height_;
  RlePosition at_;
};

// A run-length encoded bitmap, decoded by rows as the file is read: memory
// holds one band of rows, never the picture. Loading walks the data once to
// check it and notes where each band starts; a band is then decoded when one
// of its rows is asked for. A bottom-up bitmap read in file order (the
// flipped picture) decodes each band once, and so does the reverse order.
class BmpRleImage final : public Image {
 public:
  BmpRleImage(ImageFormat format, OwnedFile file, const BmpLayout& layout)
      : Image(std::move(format)),
        file_(std::move(file)),
        decoder_(file_.get(), layout),
        topDown_(layout.topDown),
        bandRows_(static_cast<std::int64_t>(std::max<std::size_t>(1, kBandBytes / rowBytes()))) {}

  // Walks the whole data; Damaged or EndsEarly when it is not whole.
  ReadFailure Check(std::uint64_t pixelOffset) {
    RlePosition start;
    start.offset = pixelOffset;
    if (!decoder_.Seek(start)) return ReadFailure::EndsEarly;
    const std::int64_t lastRow = format_.height - 1;
    bandStarts_.push_back(start);
    for (;;) {
      const RleDecoder::Step step = decoder_.FinishRow(nullptr);
      if (step == RleDecoder::Step::Broken) return ReadFailure::Damaged;
      if (step == RleDecoder::Step::CutShort) return ReadFailure::EndsEarly;
      if (step == RleDecoder::Step::Ended) return ReadFailure::None;  // later bands are all index 0
      // Bands the data has now reached (a move down may pass several) start here.
      const std::int64_t reached = std::min(decoder_.at().row, lastRow);
      while (static_cast<std::int64_t>(bandStarts_.size()) * bandRows_ <= reached) bandStarts_.push_back(decoder_.at());
    }
  }

  bool ReadRow(std::int32_t y, std::uint8_t* out) override {
    if (y < 0 || y >= format_.height) return false;
    const std::int64_t fileRow = topDown_ ? y : format_.height - 1 - static_cast<std::int64_t>(y);
    const std::int64_t band = fileRow / bandRows_;
    try {
      if (band != band_ && !DecodeBand(band)) return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    const std::size_t bytes = rowBytes();
    const std::uint8_t* row = rows_.data() + static_cast<std::size_t>(fileRow - band * bandRows_) * bytes;
    std::copy(row, row + bytes, out);
    return true;
  }

 private:
  static constexpr std::size_t kBandBytes = std::size_t{4} << 20;

  bool DecodeBand(std::int64_t band) {
    band_ = -1;
    const std::int64_t first = band * bandRows_;
    const std::int64_t count = std::min<std::int64_t>(bandRows_, format_.height - first);
    const std::size_t bytes = rowBytes();
    rows_.assign(static_cast<std::size_t>(count) * bytes, 0);
    if (static_cast<std::size_t>(band) >= bandStarts_.size()) {  // after the end of the bitmap
      band_ = band;
      return true;
    }
    if (!decoder_.Seek(bandStarts_[static_cast<std::size_t>(band)])) return false;
    for (;;) {
      const std::int64_t row = decoder_.at().row;
      if (decoder_.at().ended || row >= first + count) break;
      std::uint8_t* target = row >= first ? rows_.data() + static_cast<std::size_t>(row - first) * bytes : nullptr;
      const RleDecoder::Step step = decoder_.FinishRow(target);
      if (step == RleDecoder::Step::Broken || step == RleDecoder::Step::CutShort) return false;  // changed since checked
      if (step == RleDecoder::Step::Ended) break;
    }
    band_ = band;
    return true;
  }

  OwnedFile file_;
  RleDecoder decoder_;
  bool topDown_;
  std::int64_t bandRows_;
  std::vector<RlePosition> bandStarts_;  // where the data stands as each band begins
  std::int64_t band_ = -1;               // the band in rows_
  std::vector<std::uint8_t> rows_;
};

}  // namespace

std::int32_t DpiFromPixelsPerMetre(std::int32_t pixelsPerMetre) {
  const std::int64_t scaled = static_cast<std::int64_t>(pixelsPerMetre) * 254 + 5000;
  const std::int64_t dpi = scaled >= 0 ? scaled / 10000 : -((-scaled + 9999) / 10000);
  return static_cast<std::int32_t>(dpi);
}

ImagePtr ReadBmp(std::unique_ptr<std::FILE, FileCloser> file, ReadFailure* failure) {
  if (!file) return detail::Fail(failure, ReadFailure::NotThisFormat);
  BmpLayout layout;
  const ReadFailure layoutFailure = ReadLayout(file.get(), layout);
  if (layoutFailure != ReadFailure::None) return detail::Fail(failure, layoutFailure);

  ImageFormat format;
  format.width = layout.width;
  format.height = layout.height;
  format.bitsPerPixel = layout.bitCount > 8 ? 24 : layout.bitCount;
  format.palette = layout.palette;
  format.xDpi = DpiFromPixelsPerMetre(layout.xPixelsPerMetre);
  format.yDpi = DpiFromPixelsPerMetre(layout.yPixelsPerMetre);

  try {
    if (layout.compression == kCompressionRle8 || layout.compression == kCompressionRle4) {
      const std::uint64_t pixelOffset = layout.pixelOffset;
      auto image = std::make_unique<BmpRleImage>(std::move(format), std::move(file), layout);
      const ReadFailure check = image->Check(pixelOffset);
      if (check != ReadFailure::None) return detail::Fail(failure, check);
      return image;
    }
    return std::make_unique<BmpRowImage>(std::move(format), std::move(file), layout);
  } catch (const std::bad_alloc&) {
    return detail::Fail(failure, ReadFailure::LargerThanService);
  }
}

}  // namespace ostrel::imaging
