/*
 * Decodes the first image of a GIF file into an in-memory image with giflib, reading through the
 * caller's FILE. Read checks the signature, measures the file, rewinds and opens the decoder. It
 * then skips extension blocks to the first image descriptor. The format comes from the local
 * colour map, else the global one, else 256 greys. Sizes the file could not encode are refused
 * before allocation. Decoded lines of indices are packed into rows, in four passes when
 * interlaced. GifFailure turns giflib's error code into a ReadFailure. ReadGif wraps the whole
 * read in WithinMemory.
 */
#include <gif_lib.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

#include "service/imaging/fallback_readers.h"
#include "service/imaging/reader_support.h"

namespace ostrel::imaging {

namespace {

// giflib's input callback. UserData is the FILE given to DGifOpen, and the return value is the
// count actually read, so a short read at the end of the file reaches giflib.
int ReadFromFile(GifFileType* gif, GifByteType* out, int count) {
  if (count <= 0) return 0;
  return static_cast<int>(std::fread(out, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(gif->UserData)));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    if (gif) DGifCloseFile(gif, &error);
  }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// Skips extension blocks up to the first image descriptor.
bool FindFirstImage(GifFileType* gif) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE:
        return DGifGetImageDesc(gif) == GIF_OK;
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
        // Extension sub-blocks are read and ignored until giflib reports no further block.
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
        }
        break;
      }
      default:  // the end of the file without an image
        return false;
    }
  }
}

// ORs the index into place, so the target bits must start as zero. At 4 bits, even x takes the
// high nibble. At 1 bit, for example, x = 3 sets bit 4 of byte 0.
void PutIndex(std::uint8_t* row, std::size_t x, int bits, std::uint8_t index) {
  if (bits == 8) {
    row[x] = index;
  } else if (bits == 4) {
    row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | ((index & 0x0F) << (x % 2 == 0 ? 4 : 0)));
  } else {
    row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | ((index & 1) << (7 - x % 8)));
  }
}

// Why giflib stopped: the data ended before the last row, or it is broken.
ReadFailure GifFailure(const GifFileType* gif) {
  switch (gif->Error) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
    case D_GIF_ERR_IMAGE_DEFECT:  // the data blocks end before the pixels do
      return ReadFailure::EndsEarly;
    case D_GIF_ERR_NOT_ENOUGH_MEM:
      return ReadFailure::LargerThanService;
    default:
      return ReadFailure::Damaged;
  }
}

ImagePtr Read(std::FILE* file, ReadFailure* failure) {
  // giflib itself asks no more of the signature.
  if (!file || !detail::FileBegins(file, "GIF", 3)) return detail::Fail(failure, ReadFailure::NotThisFormat);
  const std::int64_t fileSize = detail::FileSize(file);
  // FileBegins has read past the signature, so the file is rewound for giflib to see it whole. A
  // size below zero is refused as damaged.
  if (fileSize < 0 || !detail::SeekTo(file, 0)) return detail::Fail(failure, ReadFailure::Damaged);
  int error = 0;
  GifPtr gif(DGifOpen(file, ReadFromFile, &error));
  if (!gif) {
    return detail::Fail(failure, error == D_GIF_ERR_NOT_ENOUGH_MEM ? ReadFailure::LargerThanService
                                 : error == D_GIF_ERR_READ_FAILED ? ReadFailure::EndsEarly
                                                                  : ReadFailure::Damaged);
  }
  if (!FindFirstImage(gif.get())) return detail::Fail(failure, GifFailure(gif.get()));
  const GifImageDesc& desc = gif->Image;
  // The image's own colour map takes precedence over the screen's global one.
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  ImageFormat format;
  format.width = desc.Width;
  format.height = desc.Height;
  if (map && map->Colors && map->ColorCount > 0) {
    // For example, 3 colours give 4 bits and 17 colours give 8. A table longer than 256 is cut to
    // 256 entries.
    format.bitsPerPixel = map->ColorCount <= 2 ? 1 : map->ColorCount <= 16 ? 4 : 8;
    for (int k = 0; k < map->ColorCount && k < 256; ++k) {
      format.palette.push_back(Rgb{map->Colors[k].Red, map->Colors[k].Green, map->Colors[k].Blue});
    }
  } else {
    format.bitsPerPixel = 8;
    format.palette = detail::GreyPalette(256);
  }
  format.palette = detail::FitPalette(std::move(format.palette), format.bitsPerPixel);

  // Refused before the size check below, which multiplies the two dimensions as unsigned values.
  if (format.width <= 0 || format.height <= 0) return detail::Fail(failure, ReadFailure::Damaged);
  // An LZW code of 12 bits stands for at most 4096 pixels, and the codes
  // before the table is full for fewer than 2^24 in all: no file gives more
  // than 4096 pixels a byte beyond those.
  if (static_cast<std::uint64_t>(format.width) * static_cast<std::uint64_t>(format.height) >
      static_cast<std::uint64_t>(fileSize) * 4096 + (std::uint64_t{1} << 24)) {
    return detail::Fail(failure, ReadFailure::LargerThanFile);
  }
  auto image = detail::MakeMemoryImage(format);
  if (!image) return detail::Fail(failure, ReadFailure::LargerThanService);
  // One index per pixel, to be packed into the row afterwards.
  std::vector<GifPixelType> line(static_cast<std::size_t>(format.width));

  // Interlaced images come in four passes of rows.
  static const int kStart[] = {0, 4, 2, 1};
  static const int kStep[] = {8, 8, 4, 2};
  const int passes = desc.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = desc.Interlace ? kStart[pass] : 0;
    const int step = desc.Interlace ? kStep[pass] : 1;
    for (std::int32_t y = start; y < format.height; y += step) {
      // A failed line discards the whole image: a partly decoded picture is never returned.
      if (DGifGetLine(gif.get(), line.data(), format.width) != GIF_OK) return detail::Fail(failure, GifFailure(gif.get()));
      std::uint8_t* row = image->Row(y);
      for (std::size_t x = 0; x < line.size(); ++x) PutIndex(row, x, format.bitsPerPixel, line[x]);
    }
  }
  return image;
}


}  // namespace

ImagePtr ReadGif(std::FILE* file, ReadFailure* failure) {
  return detail::WithinMemory(failure, [&] { return Read(file, failure); });
}

}  // namespace ostrel::imaging
