/*
 * Shared helpers for the format writers: finishing a stdio file so that an earlier write error, a
 * failed flush or a failed close all give false, a wrapper that runs a stream writer on a freshly
 * truncated path, a dpi to pixels-per-metre conversion, palette sizing, a depth and size check and
 * unpacking of indexed rows.
 */
#include "service/imaging/write_file.h"

#include <algorithm>
#include <limits>

#include "service/imaging/file_open.h"

namespace ostrel::imaging {

bool CloseWrittenFile(std::FILE* file) {
  if (!file) return false;
  // Each step runs even after an earlier one failed, because ok sits on the right of &&, so the
  // file is always closed.
  bool ok = std::fflush(file) == 0;
  ok = std::ferror(file) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

bool FlushWrittenFile(std::FILE* file) {
  if (!file) return false;
  const bool flushed = std::fflush(file) == 0;
  return std::ferror(file) == 0 && flushed;
}

bool WriteToPath(Image& image, const std::u16string& path, bool (*writer)(Image&, std::FILE*)) {
  std::FILE* file = OpenFile(path, "w+b");
  if (!file) return false;
  if (!writer(image, file)) {
    std::fclose(file);
    return false;
  }
  return CloseWrittenFile(file);
}

std::int32_t DpiToPixelsPerMetre(std::int32_t dpi) {
  // dpi * 10000 / 254, rounded half away from zero in integers.
  const std::int64_t scaled = static_cast<std::int64_t>(dpi) * 10000;
  // 300 dpi: 3,000,000 + 127 = 3,000,127, divided by 254 is 11811. Negative values round on their
  // magnitude, so -96 gives -3780.
  const std::int64_t ppm = scaled >= 0 ? (scaled + 127) / 254 : -((-scaled + 127) / 254);
  // 2147483647 dpi scales to about 8.5e10 and is clamped here.
  if (ppm > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (ppm < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(ppm);
}

Palette PaletteOfDepth(const Image& image) {
  const ImageFormat& f = image.format();
  if (f.bitsPerPixel > 8) return {};
  Palette palette = f.palette;
  // Missing entries are filled with value-initialised Rgb, i.e. black; extras are dropped, so 4
  // bits always gives 16 entries.
  palette.resize(std::size_t{1} << f.bitsPerPixel);
  return palette;
}

bool IsWritableFormat(const ImageFormat& f) {
  if (f.width < 1 || f.height < 1) return false;
  return f.bitsPerPixel == 1 || f.bitsPerPixel == 4 || f.bitsPerPixel == 8 || f.bitsPerPixel == 24;
}

void UnpackIndices(const std::uint8_t* row, std::int32_t width, int bitsPerPixel, std::uint8_t* out) {
  switch (bitsPerPixel) {
    case 1:
      // Most significant bit first: x = 10 reads bit 5 of byte 1.
      for (std::int32_t x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      break;
    case 4:
      // The high nibble holds the even pixel.
      for (std::int32_t x = 0; x < width; ++x) out[x] = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
      break;
    default:
      std::copy(row, row + width, out);
      break;
  }
}

}  // namespace ostrel::imaging
