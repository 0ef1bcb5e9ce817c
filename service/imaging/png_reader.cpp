/*
 * Reads a PNG file into a MemoryImage of 1, 4, 8 or 24 bits per pixel, turning libpng errors into
 * a ReadFailure reason instead of letting them escape. Read checks the signature and the size,
 * then drives libpng through header, palette, transforms and rows. Each libpng call sits in a
 * small function with its own setjmp that returns false on error. The endedEarly flag set by
 * ReadFromFile tells a cut file from a damaged one. Other depths are brought to 8 bits, 16-bit
 * samples are narrowed, and alpha is dropped.
 */
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

#include "service/imaging/bmp_reader.h"
#include "service/imaging/fallback_readers.h"
#include "service/imaging/reader_support.h"

namespace ostrel::imaging {

namespace {

// libpng errors jump back to the setjmp of the function that called in;
// warnings are dropped.
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// The file and whether it ended under libpng.
struct Source {
  std::FILE* file = nullptr;
  bool endedEarly = false;
};

// A short read marks endedEarly before png_error jumps out, so Read reports EndsEarly rather than
// Damaged.
void ReadFromFile(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (std::fread(out, 1, count, source->file) != count) {
    source->endedEarly = true;
    png_error(png, "file ends early");
  }
}

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colourType = 0;
};

// The functions that call into libpng hold no objects with destructors, so
// the long jump skips nothing.
bool ReadInfo(png_structp png, png_infop info, Header* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  int interlace = 0;
  png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colourType, &interlace,
               nullptr, nullptr);
  return true;
}

// Must run after ReadInfo and before the rows. passes receives the number of interlace passes
// libpng needs, 1 for a plain picture. png_read_update_info makes png_get_rowbytes report the
// transformed size that Read compares with the image.
bool SetTransforms(png_structp png, png_infop info, const Header& header, int* passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (header.bitDepth == 16) png_set_strip_16(png);  // keeps the high byte
  if (header.colourType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  if (header.colourType == PNG_COLOR_TYPE_GRAY && (header.bitDepth == 2 || header.bitDepth == 4)) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  // Only 2-bit palette indices are unpacked to a byte each. 1- and 4-bit palette rows stay packed,
  // matching the depths Read gives them.
  if (header.colourType == PNG_COLOR_TYPE_PALETTE && header.bitDepth == 2) png_set_packing(png);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

// Reads the rows one at a time (all passes of an interlaced picture), so
// that a row's memory is taken only when its pixels come. Row() may throw;
// it runs between calls into libpng, never inside one.
bool ReadRows(png_structp png, MemoryImage* image, bool interlaced, int passes, std::int32_t height) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int p = 0; p < passes; ++p) {
    for (std::int32_t y = 0; y < height; ++y) {
      // Rows outside the current pass are left alone by libpng.
      const bool inPass = !interlaced || PNG_ROW_IN_INTERLACE_PASS(y, png_get_current_pass_number(png));
      png_read_row(png, inPass ? image->Row(y) : nullptr, nullptr);
    }
  }
  return true;
}

// True when the file cannot hold the rows its header claims: Deflate gives
// at most 1032 bytes for every byte of the file (and each row carries one
// byte of filter type).
bool LargerThanFileHolds(png_structp png, png_infop info, std::int64_t fileSize) {
  const std::uint64_t rowBits = static_cast<std::uint64_t>(png_get_image_width(png, info)) *
                                png_get_bit_depth(png, info) * png_get_channels(png, info);
  const std::uint64_t raw = ((rowBits + 7) / 8 + 1) * png_get_image_height(png, info);
  return raw / 1032 > static_cast<std::uint64_t>(fileSize);
}

// Copies at most 256 entries. A palette image without PLTE leaves the palette empty for
// FitPalette.
bool GetPalette(png_structp png, png_infop info, Palette* palette) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_colorp entries = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &entries, &count) != 0 && entries) {
    for (int k = 0; k < count && k < 256; ++k) palette->push_back(Rgb{entries[k].red, entries[k].green, entries[k].blue});
  }
  return true;
}

// Owns the libpng read and info structs and frees them on every return from Read. Either pointer
// may be null when creation failed, which Read reports as LargerThanService.
class Reader {
 public:
  Reader() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (png) info = png_create_info_struct(png);
  }
  ~Reader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  png_structp png = nullptr;
  png_infop info = nullptr;
};

ImagePtr Read(std::FILE* file, ReadFailure* failure) {
  static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!file || !detail::FileBegins(file, kSignature, sizeof kSignature)) {
    return detail::Fail(failure, ReadFailure::NotThisFormat);
  }
  const std::int64_t fileSize = detail::FileSize(file);
  // The size feeds LargerThanFileHolds. The rewind lets libpng read the file from its first byte,
  // signature included.
  if (fileSize < 0 || !detail::SeekTo(file, 0)) return detail::Fail(failure, ReadFailure::Damaged);
  Reader r;
  if (!r.png || !r.info) return detail::Fail(failure, ReadFailure::LargerThanService);
  Source source{file, false};
  const auto failed = [&source, failure] {
    return detail::Fail(failure, source.endedEarly ? ReadFailure::EndsEarly : ReadFailure::Damaged);
  };
  png_set_read_fn(r.png, &source, ReadFromFile);
  Header header;
  if (!ReadInfo(r.png, r.info, &header)) return failed();
  ImageFormat format;
  format.width = static_cast<std::int32_t>(header.width);
  format.height = static_cast<std::int32_t>(header.height);
  switch (header.colourType) {
    case PNG_COLOR_TYPE_PALETTE:
      // A 2-bit palette becomes 8 bits, matching png_set_packing in SetTransforms.
      format.bitsPerPixel = header.bitDepth == 1 ? 1 : header.bitDepth == 4 ? 4 : 8;
      if (!GetPalette(r.png, r.info, &format.palette)) return failed();
      break;
    case PNG_COLOR_TYPE_GRAY:
      // Grey of 2, 4, 8 or 16 bits ends at 8 bits with a 256-step palette; only 1-bit grey stays
      // at 1 bit with black and white.
      format.bitsPerPixel = header.bitDepth == 1 ? 1 : 8;
      format.palette = header.bitDepth == 1 ? detail::BlackWhitePalette() : detail::GreyPalette(256);
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      format.bitsPerPixel = 8;
      format.palette = detail::GreyPalette(256);
      break;
    // RGB and RGBA, at 8 or 16 bits, become 24 bits with no palette.
    default:
      format.bitsPerPixel = 24;
      break;
  }
  if (format.bitsPerPixel < 24) format.palette = detail::FitPalette(std::move(format.palette), format.bitsPerPixel);

  png_uint_32 xPpm = 0, yPpm = 0;
  int unit = 0;
  // Only metre units are taken. Values beyond the int32 range are ignored, leaving the dpi unset.
  if (png_get_pHYs(r.png, r.info, &xPpm, &yPpm, &unit) != 0 && unit == PNG_RESOLUTION_METER &&
      xPpm <= 0x7FFFFFFF && yPpm <= 0x7FFFFFFF) {
    format.xDpi = DpiFromPixelsPerMetre(static_cast<std::int32_t>(xPpm));
    format.yDpi = DpiFromPixelsPerMetre(static_cast<std::int32_t>(yPpm));
  }

  // Checked before MakeMemoryImage, so a header claiming more than the file can hold never gets
  // memory.
  if (LargerThanFileHolds(r.png, r.info, fileSize)) return detail::Fail(failure, ReadFailure::LargerThanFile);
  auto image = detail::MakeMemoryImage(format);
  if (!image) return detail::Fail(failure, ReadFailure::LargerThanService);
  const bool interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
  int passes = 1;
  if (!SetTransforms(r.png, r.info, header, &passes)) return failed();
  // libpng writes png_get_rowbytes bytes into each row that ReadRows hands it, so a size other
  // than the image's row fails here.
  if (png_get_rowbytes(r.png, r.info) != image->rowBytes()) return detail::Fail(failure, ReadFailure::Damaged);
  if (!ReadRows(r.png, image.get(), interlaced, passes, format.height)) return failed();
  // Packed rows get their bits after the last pixel cleared; at width 9 and 1 bit that is 7 bits
  // of the second byte.
  if (format.bitsPerPixel < 8) {
    for (std::int32_t y = 0; y < format.height; ++y) detail::ClearRowTail(image->Row(y), format.width, format.bitsPerPixel);
  }
  return image;
}


}  // namespace

ImagePtr ReadPng(std::FILE* file, ReadFailure* failure) {
  // Read does the work, and WithinMemory receives the same failure pointer that Read fills.
  return detail::WithinMemory(failure, [&] { return Read(file, failure); });
}

}  // namespace ostrel::imaging
