// Windows bitmap: file header, 40-byte information header, colour table and
// rows bottom-up, each padded to a multiple of four bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "service/imaging/file_open.h"
#include "service/imaging/write_file.h"
#include "service/imaging/writers.h"

namespace ostrel::imaging {

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
// Rows gathered before one fwrite.
constexpr std::size_t kBatchBytes = 256 * 1024;

// Stores the value little-endian, low byte first, as every bitmap header field is laid out.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Stores the value little-endian. For example, 0x00002E23 becomes the bytes 23 2E 00 00.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Returns false for a null file, a format IsWritableFormat refuses, a file whose size does not fit
// 32 bits, or a failed row read or write. The headers and colour table go out in one fwrite, then
// the padded rows go out in batches, and FlushWrittenFile gives the final answer.
bool WriteBmp(Image& image, std::FILE* out) {
  const ImageFormat& f = image.format();
  if (!out) return false;
  if (!IsWritableFormat(f)) return false;

  const std::size_t rowBytes = image.rowBytes();
  // Rounds the row length up to a multiple of four. For example, 13 pixels at 24 bits is 39 bytes,
  // stored in 40.
  const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
  // Depths of 8 bits or fewer get a table of 2^bits entries: 2, 16 or 256. Deeper images get no
  // table.
  const std::uint32_t colours = f.bitsPerPixel <= 8 ? (1u << f.bitsPerPixel) : 0;
  // For example, 8 bits gives 14 + 40 + 4 * 256 = 1078 bytes before the pixels.
  const std::uint64_t headerBytes = kFileHeaderBytes + kInfoHeaderBytes + 4ull * colours;
  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(f.height);
  // The file header counts the file's size in 32 bits.
  if (headerBytes + pixelBytes > std::numeric_limits<std::uint32_t>::max()) return false;

  // The buffer starts zeroed, so the reserved file-header bytes and the fourth byte of each colour
  // table entry stay zero without being written.
  std::vector<std::uint8_t> header(static_cast<std::size_t>(headerBytes), 0);
  std::uint8_t* h = header.data();
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, static_cast<std::uint32_t>(headerBytes + pixelBytes));
  Put32(h + 10, static_cast<std::uint32_t>(headerBytes));
  std::uint8_t* info = h + kFileHeaderBytes;
  Put32(info + 0, kInfoHeaderBytes);
  Put32(info + 4, static_cast<std::uint32_t>(f.width));
  Put32(info + 8, static_cast<std::uint32_t>(f.height));  // positive: bottom-up
  Put16(info + 12, 1);
  Put16(info + 14, static_cast<std::uint16_t>(f.bitsPerPixel));
  Put32(info + 16, 0);  // BI_RGB
  Put32(info + 20, static_cast<std::uint32_t>(pixelBytes));
  Put32(info + 24, static_cast<std::uint32_t>(DpiToPixelsPerMetre(f.xDpi)));
  Put32(info + 28, static_cast<std::uint32_t>(DpiToPixelsPerMetre(f.yDpi)));
  Put32(info + 32, colours);
  // Zero important colours means all of them count.
  Put32(info + 36, 0);
  // The loop below reads the first colours entries of this palette.
  const Palette palette = PaletteOfDepth(image);
  std::uint8_t* table = info + kInfoHeaderBytes;
  for (std::uint32_t i = 0; i < colours; ++i) {
    table[4 * i + 0] = palette[i].blue;
    table[4 * i + 1] = palette[i].green;
    table[4 * i + 2] = palette[i].red;
  }
  if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) return false;

  // Rows from the bottom of the picture up, several to one write.
  const std::size_t batchRows = std::max<std::size_t>(1, kBatchBytes / stride);
  std::vector<std::uint8_t> batch(batchRows * stride, 0);
  std::size_t filled = 0;
  for (std::int32_t y = f.height - 1; y >= 0; --y) {
    std::uint8_t* row = batch.data() + filled * stride;
    if (!image.ReadRow(y, row)) return false;
    if (f.bitsPerPixel == 24) {
      // Reverses each three-byte pixel in the batch buffer, so the first and third bytes trade
      // places, giving the blue, green, red order the file stores.
      for (std::size_t i = 0; i + 2 < rowBytes; i += 3) std::swap(row[i], row[i + 2]);
    }
    // The batch buffer is reused, so the padding bytes must be cleared of the previous batch's
    // data.
    std::fill(row + rowBytes, row + stride, std::uint8_t{0});
    // The y == 0 test writes a last partial batch, which would otherwise be lost.
    if (++filled == batchRows || y == 0) {
      const std::size_t bytes = filled * stride;
      if (std::fwrite(batch.data(), 1, bytes, out) != bytes) return false;
      filled = 0;
    }
  }
  return FlushWrittenFile(out);
}

}  // namespace ostrel::imaging

namespace ostrel::imaging {

bool WriteBmp(Image& image, const std::u16string& path) {
  // The cast picks the FILE* overload, since the name WriteBmp alone is ambiguous between the two
  // overloads.
  return WriteToPath(image, path, static_cast<bool (*)(Image&, std::FILE*)>(WriteBmp));
}

}  // namespace ostrel::imaging
