#include <png.h>

#include <csetjmp>
#include <cstdio>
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

void ReadFromFile(png_structp png, png_bytep out, png_size_t count) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(out, 1, count, file) != count) png_error(png, "file ends early");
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

bool SetTransforms(png_structp png, png_infop info, const Header& header) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (header.bitDepth == 16) png_set_strip_16(png);  // keeps the high byte
  if (header.colourType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  if (header.colourType == PNG_COLOR_TYPE_GRAY && (header.bitDepth == 2 || header.bitDepth == 4)) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (header.colourType == PNG_COLOR_TYPE_PALETTE && header.bitDepth == 2) png_set_packing(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool ReadRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

bool GetPalette(png_structp png, png_infop info, Palette* palette) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_colorp entries = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &entries, &count) != 0 && entries) {
    for (int k = 0; k < count && k < 256; ++k) palette->push_back(Rgb{entries[k].red, entries[k].green, entries[k].blue});
  }
  return true;
}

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

}  // namespace

ImagePtr ReadPng(std::FILE* file) {
  if (!file || !detail::SeekTo(file, 0)) return nullptr;
  Reader r;
  if (!r.png || !r.info) return nullptr;
  png_set_read_fn(r.png, file, ReadFromFile);
  Header header;
  if (!ReadInfo(r.png, r.info, &header)) return nullptr;

  ImageFormat format;
  format.width = static_cast<std::int32_t>(header.width);
  format.height = static_cast<std::int32_t>(header.height);
  switch (header.colourType) {
    case PNG_COLOR_TYPE_PALETTE:
      format.bitsPerPixel = header.bitDepth == 1 ? 1 : header.bitDepth == 4 ? 4 : 8;
      if (!GetPalette(r.png, r.info, &format.palette)) return nullptr;
      break;
    case PNG_COLOR_TYPE_GRAY:
      format.bitsPerPixel = header.bitDepth == 1 ? 1 : 8;
      format.palette = header.bitDepth == 1 ? detail::BlackWhitePalette() : detail::GreyPalette(256);
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      format.bitsPerPixel = 8;
      format.palette = detail::GreyPalette(256);
      break;
    default:
      format.bitsPerPixel = 24;
      break;
  }
  if (format.bitsPerPixel < 24) format.palette = detail::FitPalette(std::move(format.palette), format.bitsPerPixel);

  png_uint_32 xPpm = 0, yPpm = 0;
  int unit = 0;
  if (png_get_pHYs(r.png, r.info, &xPpm, &yPpm, &unit) != 0 && unit == PNG_RESOLUTION_METER &&
      xPpm <= 0x7FFFFFFF && yPpm <= 0x7FFFFFFF) {
    format.xDpi = DpiFromPixelsPerMetre(static_cast<std::int32_t>(xPpm));
    format.yDpi = DpiFromPixelsPerMetre(static_cast<std::int32_t>(yPpm));
  }

  auto image = detail::MakeMemoryImage(format);
  if (!image) return nullptr;
  if (!SetTransforms(r.png, r.info, header)) return nullptr;
  if (png_get_rowbytes(r.png, r.info) != image->rowBytes()) return nullptr;
  std::vector<png_bytep> rows;
  try {
    rows.resize(static_cast<std::size_t>(format.height));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (std::int32_t y = 0; y < format.height; ++y) rows[static_cast<std::size_t>(y)] = image->Row(y);
  if (!ReadRows(r.png, rows.data())) return nullptr;
  if (format.bitsPerPixel < 8) {
    for (std::int32_t y = 0; y < format.height; ++y) detail::ClearRowTail(image->Row(y), format.width, format.bitsPerPixel);
  }
  return image;
}

}  // namespace ostrel::imaging
